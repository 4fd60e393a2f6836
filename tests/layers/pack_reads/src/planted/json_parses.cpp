// The JSON library's parse under another name, and read from a stream.
#include <istream>
#include <nlohmann/json.hpp>
#include <string>

namespace brackwind {

using Document = nlohmann::json;

bool ParseAliased(const std::string& text) { return !Document::parse(text, nullptr, false).is_discarded(); }

bool ParseStream(std::istream& in) {
  nlohmann::json json;
  in >> json;
  return json.is_object();
}

}  // namespace brackwind
