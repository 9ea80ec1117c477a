// MD5 digests (RFC 1321): the framework's MD5Init, MD5Update and MD5Final
// are libmd's.
#pragma once

#include <md5.h>
