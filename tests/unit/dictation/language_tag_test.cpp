/*
 * Checks the language tag syntax test against samples of well-formed and malformed BCP 47 tags, in
 * mixed case and with scripts, regions, variants, extensions and private use.
 */
#include "src/dictation/language_tag.hpp"

#include <gtest/gtest.h>

namespace qor::dictation {
namespace {

TEST(LanguageTag, AcceptsWellFormedTags) {
  for (const char* tag :
       {"en", "en-US", "EN-us", "de-DE", "es-419", "zh-Hant-TW", "sr-Latn-RS", "de-CH-1996",
        "sl-rozaj-biske", "zh-yue-HK", "hy-Latn-IT-arevela", "en-a-bbb-x-a-ccc", "x-whatever",
        "qaa-Qaaa-QM-x-southern", "de-DE-u-co-phonebk"}) {
    EXPECT_TRUE(is_well_formed_language_tag(tag)) << tag;
  }
}

// Repetition counts as malformed too: "de-1996-1996" repeats a variant and "en-a-aaa-a-bbb" a
// singleton. "en-abcdefghi" fails on length, with nine letters where a subtag may have eight.
TEST(LanguageTag, RefusesMalformedTags) {
  for (const char* tag : {"", "e", "en_US", "en-", "-en", "en--US", "toolonglang", "12-US",
                          "en-US-", "x", "en-x", "de-1996-1996", "en-a-aaa-a-bbb", "en-a",
                          "en-a-x-y", "en US", "en-US\n", "é-FR", "en-abcdefghi"}) {
    EXPECT_FALSE(is_well_formed_language_tag(tag)) << '"' << tag << '"';
  }
}

}  // namespace
}  // namespace qor::dictation
