// MD5 digests against the test suite of RFC 1321.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/utils/md5digest.h"

namespace {

std::string Hex(const char* text) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  // Fed in two pieces so that the running state is exercised too.
  const std::size_t n = std::strlen(text), half = n / 2;
  MD5Update(&ctx, reinterpret_cast<const uint8_t*>(text), half);
  MD5Update(&ctx, reinterpret_cast<const uint8_t*>(text) + half, n - half);
  uint8_t digest[16];
  MD5Final(digest, &ctx);
  std::string out;
  // Two hex digits and the closing NUL. The format keeps a leading zero, as in the "0c" that opens
  // the digest of "a".
  char buf[3];
  for (const uint8_t b : digest) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

TEST(MD5, Rfc1321TestSuite) {
  // The 62-character text leaves no room in its block for the padding byte and the 8-byte length,
  // so finishing it takes a second block.
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.text), c.digest) << '"' << c.text << '"';
}

}  // namespace
