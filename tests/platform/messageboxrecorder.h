// What a user would have seen: every message box shown while the recorder
// lives, as "title|text" in UTF-8.
#pragma once

#include <string>
#include <vector>

#include "platform/messagebox.h"
#include "platform/text.h"

namespace velt::test {

class MessageBoxRecorder {
 public:
  MessageBoxRecorder() {
    velt::platform::SetMessageBoxSink([this](const velt::platform::MessageBoxRequest& box) {
      boxes.push_back(velt::platform::ToUtf8(box.title) + "|" + velt::platform::ToUtf8(box.text));
      return 0;
    });
  }
  ~MessageBoxRecorder() { velt::platform::ResetMessageBoxSinkForTests(); }
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

  std::vector<std::string> boxes;
};

}  // namespace velt::test
