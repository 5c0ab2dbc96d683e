// Unguessable ids and key material from the system's random generator.
#ifndef CORVALO_HOST_RANDOM_ID_H_
#define CORVALO_HOST_RANDOM_ID_H_

#include <cstddef>
#include <string>

namespace corvalo::host {

// `count` random bytes. Throws std::runtime_error when the generator fails.
std::string RandomBytes(size_t count);

// `bytes` random bytes in unpadded base64url: an id safe in cookies, URLs and forms.
std::string RandomId(size_t bytes = 16);

}  // namespace corvalo::host

#endif  // CORVALO_HOST_RANDOM_ID_H_
