// Guards the reading of the machine-wide setting file: key and value lookup,
// the value kinds, encodings, and that nothing ever fails.
#include "core/registry.h"

#include <gtest/gtest.h>

#include "support/registry_file.h"

namespace corvalo::core {
namespace {

using automation::Variant;

// Parses exported registry text into a key and queries values from it, then does the same through
// GetRegistryValue with a file set up by RegistryFile. Key and value names match in any case,
// escaped quotes and backslashes are undone, and a dword is read as hexadecimal, so 0000000a gives
// 10. Failures come back as a status or an Empty value.
TEST(RegistryTest, ReadsValuesOfTheKey) {
  const std::string file =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
      "\"Language\"=\"DE\"\r\n"
      "; a comment\r\n"
      "[hkey_local_machine\\software\\brenholt\\corvalo]\r\n"
      "\"Language\"=\"FR\"\r\n"
      "\"Quoted\"=\"say \\\"hi\\\" \\\\ bye\"\r\n"
      "\"Count\"=dword:0000000a\r\n"
      "\"Blob\"=hex:01,02\r\n"
      "\"Empty\"=\"\"\r\n";
  auto key = ParseRegistryKey(file, kSettingsKey);
  ASSERT_TRUE(key);
  struct Case {
    const char* name;
    RegistryStatus status;
    Variant value;
  } cases[] = {
      {"language", kRegistryOk, Variant("FR")},     {"Quoted", kRegistryOk, Variant("say \"hi\" \\ bye")},
      {"Count", kRegistryOk, Variant(int32_t{10})}, {"Blob", kRegistryBadType, Variant()},
      {"Empty", kRegistryOk, Variant("")},          {"Missing", kRegistryNotFound, Variant()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Variant for each case shows that a bad type or a missing name leaves it Empty.
    Variant out;
    EXPECT_EQ(QueryRegistryValue(key, c.name, out), c.status);
    EXPECT_EQ(out, c.value);
  }
  Variant untouched;
  // An absent key needs no check by the caller: querying it answers "not found".
  EXPECT_EQ(QueryRegistryValue(ParseRegistryKey(file, "SOFTWARE\\Absent"), "Language", untouched), kRegistryNotFound);
  EXPECT_TRUE(untouched.IsEmpty());
}

TEST(RegistryTest, ReadsUtf16FilesAsExportedOnWindows) {
  // "Language"="Fé" in UTF-16LE with its byte-order mark.
  std::string utf8 = testing::RegistryFile::WithLanguage("F\xC3\xA9");
  std::string utf16 = "\xFF\xFE";
  // Widens each ASCII byte to two by adding a zero high byte, low byte first as the mark FF FE
  // announces.
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c == 0xC3) {  // the only two-byte character of the text
      utf16 += static_cast<char>(0xE9);
      utf16 += '\0';
      // Skips the second byte, A9, since C3 A9 together have become the single unit E9 00.
      ++i;
    } else {
      utf16 += static_cast<char>(c);
      utf16 += '\0';
    }
  }
  testing::RegistryFile file(utf16);
  EXPECT_EQ(GetRegistryValue(kSettingsKey, "Language"), Variant("F\xC3\xA9"));
}

TEST(RegistryTest, MissingFileOrGarbageReadsAsEmpty) {
  {
    // The inner block ends this object's life before the next RegistryFile is created.
    testing::RegistryFile none;
    EXPECT_TRUE(GetRegistryValue(kSettingsKey, "Language").IsEmpty());
  }
  // The value line is well formed but follows no valid key line, so it belongs to no key.
  testing::RegistryFile garbage(std::string("\x01\x02[[[\n\"Language\"=\"FR\"\n"));
  EXPECT_TRUE(GetRegistryValue(kSettingsKey, "Language").IsEmpty());
}

}  // namespace
}  // namespace corvalo::core
