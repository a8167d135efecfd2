#pragma once

#include <string_view>

namespace qor::dictation {

// Whether `tag` is a well-formed BCP-47 language tag (language, extlang, script, region, variants,
// extensions, private use; subtags compared without regard to case).
bool is_well_formed_language_tag(std::string_view tag);

}  // namespace qor::dictation
