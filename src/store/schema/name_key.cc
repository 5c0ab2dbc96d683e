/*
 * Reduces a name to its comparison key in a chain of ICU steps: fold, collapse blanks, take the
 * confusables skeleton, then fold and collapse again. Each step works on UTF-16 text, and UTF-8
 * returns only at the end, where an overlong key is replaced by its hash. ICU reports failures
 * through a status code, which Check turns into an exception after each step that sets one.
 */
#include "store/schema/name_key.h"

#include <openssl/evp.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include <memory>
#include <stdexcept>

#include "store/schema/schema.h"

namespace corvalo::store {
namespace {

void Check(UErrorCode status, const char* what) {
  if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

icu::UnicodeString Folded(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  Check(status, "NFKC_Casefold");
  icu::UnicodeString out = fold->normalize(text, status);
  Check(status, "NFKC_Casefold");
  return out;
}

// Blanks trimmed at both ends, each inner run of them one space.
icu::UnicodeString CollapsedBlanks(const icu::UnicodeString& text) {
  icu::UnicodeString out;
  bool blank_before = false;
  // Steps by code point, not by UTF-16 unit, so a surrogate pair is tested and copied whole.
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c)) {
      blank_before = true;
      continue;
    }
    // A run's space is written only once a later character follows, and not at the start, so "  a
    // b " gives "a b".
    if (blank_before && !out.isEmpty()) out.append(static_cast<UChar>(' '));
    blank_before = false;
    out.append(c);
  }
  return out;
}

struct SpoofCloser {
  void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};

// One checker per thread: ICU allows concurrent checks on one, but its
// skeleton call is cheap to keep apart.
USpoofChecker& Checker() {
  // Opened at a thread's first use and closed when that thread ends; if opening throws, the next
  // call tries again.
  thread_local std::unique_ptr<USpoofChecker, SpoofCloser> checker = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<USpoofChecker, SpoofCloser> opened(uspoof_open(&status));
    Check(status, "uspoof_open");
    return opened;
  }();
  return *checker;
}

std::string Sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Two digits per byte, high half first: the 32 bytes of SHA-256 give 64 characters.
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace

std::string NameKey(std::string_view name) {
  const icu::UnicodeString typed =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  const icu::UnicodeString canonical = CollapsedBlanks(Folded(typed));
  if (canonical.isEmpty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString skeleton;
  uspoof_getSkeletonUnicodeString(&Checker(), 0, canonical, skeleton, &status);
  Check(status, "uspoof_getSkeleton");
  // The skeleton's prototypes are not all lower case ("0" becomes "O").
  const icu::UnicodeString key = CollapsedBlanks(Folded(skeleton));
  std::string out;
  key.toUTF8String(out);
  // The limit counts code points, not UTF-8 bytes. The hash covers the whole key, so equal long
  // keys stay equal after the replacement.
  if (key.countChar32() > kTextColumnLength) return "#" + Sha256Hex(out);
  return out;
}

}  // namespace corvalo::store
