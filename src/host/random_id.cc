#include "host/random_id.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "host/base64url.h"

namespace corvalo::host {

std::string RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("the system's random generator failed");
  }
  return bytes;
}

std::string RandomId(size_t bytes) { return Base64UrlEncode(RandomBytes(bytes)); }

}  // namespace corvalo::host
