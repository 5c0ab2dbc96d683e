/*
 * Folds text by running it through three ICU normalizers, with a filter over code points between
 * the second and the third; any ICU failure becomes a std::runtime_error.
 */
#include "store/schema/search_fold.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace corvalo::store {
namespace {

// ICU owns the normalizer, a shared immutable instance, so the reference stays valid and must
// never be deleted.
const icu::Normalizer2& Instance(const icu::Normalizer2* (*get)(UErrorCode&), const char* what) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = get(status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
  return *normalizer;
}

icu::UnicodeString Normalized(const icu::Normalizer2& normalizer, const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = normalizer.normalize(text, status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("normalization: ") + u_errorName(status));
  return out;
}

}  // namespace

std::string SearchFold(std::string_view text) {
  static const icu::Normalizer2& fold = Instance(icu::Normalizer2::getNFKCCasefoldInstance, "NFKC_Casefold");
  static const icu::Normalizer2& nfd = Instance(icu::Normalizer2::getNFDInstance, "NFD");
  static const icu::Normalizer2& nfc = Instance(icu::Normalizer2::getNFCInstance, "NFC");
  // Decomposition must come before the filter: é as one code point would pass, while e plus U+0301
  // loses its accent.
  const icu::UnicodeString decomposed = Normalized(
      nfd,
      Normalized(fold, icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))));
  icu::UnicodeString bare;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    // Two units for a code point above U+FFFF, so no surrogate pair is split.
    i += U16_LENGTH(c);
    // The combining diacritics only: the marks of other scripts (Indic vowel
    // signs, Hebrew points) are letters of their words.
    if (c < 0x0300 || c > 0x036F) bare.append(c);
  }
  std::string out;
  Normalized(nfc, bare).toUTF8String(out);
  return out;
}

}  // namespace corvalo::store
