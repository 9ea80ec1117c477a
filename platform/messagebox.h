// The message box: there is no desktop here, so a box is a report delivered
// to a replaceable sink (standard error by default) and the call returns at
// once with the button a user would most likely press: the default button
// of the box's button set.
#pragma once

#include <functional>
#include <string_view>

#include "platform/comtypes.h"

struct HWND__;
using HWND = HWND__*;

// Button sets.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_CANCELTRYCONTINUE = 0x00000006;
constexpr UINT MB_TYPEMASK = 0x0000000F;
// Icons.
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_ICONMASK = 0x000000F0;
// Default button.
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr UINT MB_DEFBUTTON4 = 0x00000300;
constexpr UINT MB_DEFMASK = 0x00000F00;
// Modality and placement.
constexpr UINT MB_APPLMODAL = 0x00000000;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;

// Buttons pressed.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDTRYAGAIN = 10;
constexpr int IDCONTINUE = 11;

extern "C" {
// The one window everything here belongs to; never null.
HWND GetDesktopWindow();
// Delivers the box to the sink and answers its button; null texts are empty.
int MessageBoxW(HWND hWnd, const wchar_t* lpText, const wchar_t* lpCaption, UINT uType);
// The same with UTF-8 texts.
int MessageBoxA(HWND hWnd, const char* lpText, const char* lpCaption, UINT uType);
}

namespace velt::platform {

struct MessageBoxRequest {
  std::wstring_view title;
  std::wstring_view text;
  UINT type = MB_OK;
};

// Answers the button pressed, or 0 for the box's default button.
using MessageBoxSink = std::function<int(const MessageBoxRequest&)>;

// Installs a sink and answers the one it replaces; an empty sink restores
// the standard-error one.
MessageBoxSink SetMessageBoxSink(MessageBoxSink sink);
void ResetMessageBoxSinkForTests();
// The button the box answers when nobody chooses: its default button.
int DefaultMessageBoxAnswer(UINT type);

}  // namespace velt::platform
