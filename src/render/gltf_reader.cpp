/*
 * Reads glTF 2.0 documents, as plain JSON or as a GLB container, and gives access to their images
 * and accessors. ParseGltf copies the buffers into one byte vector and rewrites the buffer views
 * to point into it, so later reads need only that vector and the changed JSON. LoadGltfDocument
 * and ReadGltfImage also note which file is to blame for a failure: a buffer or picture file that
 * is there but unusable, or else the document. Malformed members travel as exceptions inside the
 * parser and leave it as error texts, while the accessor and view helpers let them through to
 * their caller.
 */
#include "render/gltf_reader.h"

#include <array>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "sdl/byte_order.h"
#include "sdl/json_integer.h"
#include "sdl/refused_files.h"

namespace brackwind {
namespace {

// The tags are written as ReadU32LE returns them, with the first character in the lowest byte:
// 0x67 is the "g".
constexpr uint32_t kGlbMagic = 0x46546C67;      // "glTF"
constexpr uint32_t kGlbJsonChunk = 0x4E4F534A;  // "JSON"
constexpr uint32_t kGlbBinChunk = 0x004E4942;   // "BIN\0"

using MemberError = GltfMemberError;

uint64_t Unsigned(const nlohmann::json& object, const char* key) { return GltfUnsigned(object, key); }
uint64_t Unsigned(const nlohmann::json& object, const char* key, uint64_t fallback) {
  return GltfUnsigned(object, key, fallback);
}

// The array member `key`, or null when the member is absent.
nlohmann::json* ArrayMember(nlohmann::json& root, const char* key) {
  auto it = root.find(key);
  if (it == root.end()) return nullptr;
  // ParseGltf catches this together with the JSON library's own exceptions and turns it into an
  // error text.
  if (!it->is_array()) throw MemberError(std::string("The member \"") + key + "\" must be an array.");
  return &*it;
}

std::string PathText(const std::filesystem::path& path) { return path.string(); }
std::string PathText(const PackEntry& entry) { return entry.Name(); }

}  // namespace

// Either glTF extension stands for the pair: asked for car.glb, this gives car.gltf when that
// exists and car.glb otherwise. The .glb name is returned without a check, so a missing model
// shows up only when it is read. Other extensions pass through unchanged.
std::filesystem::path ChooseGltfFile(const std::filesystem::path& path) {
  const auto extension = path.extension();
  if (extension != ".gltf" && extension != ".glb") return path;
  std::filesystem::path json = path;
  json.replace_extension(".gltf");
  std::error_code error;
  // symlink_status does not follow a link, so a link whose target is gone still counts as present
  // and is chosen.
  if (std::filesystem::exists(std::filesystem::symlink_status(json, error))) return json;
  json.replace_extension(".glb");
  return json;
}

// The same choice for a pack entry, with JSON preferred over the binary form.
PackEntry ChooseGltfFile(const PackEntry& entry) {
  const std::string extension = entry.Extension();
  if (extension != ".gltf" && extension != ".glb") return entry;
  const PackEntry json = entry.WithExtension(".gltf");
  if (json.Exists()) return json;
  return entry.WithExtension(".glb");
}

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // The padding sign also ends up here, so the decoder must handle it before asking for a value.
  return -1;
}

// Decodes strictly, four characters to three bytes, with no white space allowed and padding
// required. "TWE=" gives the values 19, 22, 4 and 0, the word 0x4D6100 and, with one padding sign,
// the two bytes 4D 61. The media type before ";base64" is ignored, and an empty payload gives an
// empty vector.
std::expected<std::vector<uint8_t>, std::string> DecodeDataUri(std::string_view uri) {
  const size_t comma = uri.find(',');
  if (comma == std::string_view::npos) return std::unexpected("The data URI must use base64 encoding.");
  const std::string_view head = uri.substr(0, comma);
  if (head.size() < 7 || !head.ends_with(";base64")) {
    return std::unexpected("The data URI must use base64 encoding.");
  }
  const std::string_view payload = uri.substr(comma + 1);
  if (payload.size() % 4 != 0) return std::unexpected("The base64 data is truncated.");
  std::vector<uint8_t> out;
  out.reserve(payload.size() / 4 * 3);
  for (size_t group = 0; group < payload.size(); group += 4) {
    const bool last = group + 4 == payload.size();
    std::array<int, 4> values{};
    int padding = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = payload[group + k];
      if (c == '=') {
        // Padding may stand only in the last group and only in its third or fourth place, since
        // one byte already needs two characters.
        if (!last || k < 2) return std::unexpected("The base64 data is invalid.");
        ++padding;
        values[k] = 0;
        continue;
      }
      // Once padding has begun no data may follow, so a group such as "AB=C" is refused.
      if (padding > 0) return std::unexpected("The base64 data is invalid.");
      values[k] = Base64Value(c);
      if (values[k] < 0) return std::unexpected("The base64 data is invalid.");
    }
    const uint32_t word = (static_cast<uint32_t>(values[0]) << 18) | (static_cast<uint32_t>(values[1]) << 12) |
                          (static_cast<uint32_t>(values[2]) << 6) | static_cast<uint32_t>(values[3]);
    out.push_back(static_cast<uint8_t>(word >> 16));
    if (padding < 2) out.push_back(static_cast<uint8_t>(word >> 8));
    if (padding < 1) out.push_back(static_cast<uint8_t>(word));
  }
  return out;
}

// Both members are views into the file's bytes and own nothing, so those bytes must outlive the
// container. An empty bin can mean that there was no BIN chunk.
struct Container {
  std::string_view jsonText;
  std::span<const uint8_t> bin;
};

// Walks the chunks that follow the 12-byte header. The minimum of 20 bytes is that header and one
// 8-byte chunk header, so the loop runs at least once and a successful result has met a JSON
// chunk.
std::expected<Container, std::string> ParseGlb(const PackEntry& entry, std::span<const uint8_t> file) {
  if (file.size() < 20 || ReadU32LE(file, 0) != kGlbMagic || ReadU32LE(file, 4) != 2 ||
      ReadU32LE(file, 8) != file.size()) {
    return std::unexpected(PathText(entry) + " has an invalid GLB header.");
  }
  Container container;
  bool haveJson = false;
  bool haveBin = false;
  size_t offset = 12;
  while (offset < file.size()) {
    if (file.size() - offset < 8) return std::unexpected("The GLB chunk header is truncated.");
    const uint32_t length = ReadU32LE(file, offset);
    const uint32_t type = ReadU32LE(file, offset + 4);
    // The check above leaves at least 8 bytes, so this subtraction cannot wrap. A length that is a
    // multiple of 4 also keeps the next chunk header on a 4-byte boundary.
    if (length % 4 != 0 || length > file.size() - offset - 8) {
      return std::unexpected("The GLB chunk length is invalid.");
    }
    const auto data = file.subspan(offset + 8, length);
    if (offset == 12 && type != kGlbJsonChunk) return std::unexpected("The first GLB chunk must be JSON.");
    if (type == kGlbJsonChunk) {
      if (haveJson) return std::unexpected("The GLB has duplicate JSON chunks.");
      haveJson = true;
      container.jsonText = std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
    } else if (type == kGlbBinChunk) {
      if (haveBin) return std::unexpected("The GLB has duplicate BIN chunks.");
      haveBin = true;
      container.bin = data;
    }
    // A chunk of any other type is stepped over without an error.
    offset += 8 + static_cast<size_t>(length);
  }
  return container;
}

}  // namespace

// Throws the JSON library's error when the member is absent and GltfMemberError when its value
// does not convert, so a caller that wants an error text has to catch both types.
uint64_t GltfUnsigned(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = object.at(key);
  const std::optional<uint64_t> n = JsonIntegerValue<uint64_t>(value, JsonFloats::kRefused);
  if (!n) throw GltfMemberError(std::string("The member \"") + key + "\" must be a non-negative integer.");
  return *n;
}

// The fallback covers only an absent member; one that is present with a bad value still throws.
uint64_t GltfUnsigned(const nlohmann::json& object, const char* key, uint64_t fallback) {
  if (!object.is_object() || !object.contains(key)) return fallback;
  return GltfUnsigned(object, key);
}

// Gives 0 when fewer than four bytes remain: offset 5 of 8 bytes leaves three. The offset is
// compared with the size first, so the subtraction cannot wrap.
uint32_t ReadU32LE(std::span<const uint8_t> bytes, size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
  return LoadLittleEndian32(bytes, offset);
}

std::string FileRefusalText(const PackReadRefusal& refusal) {
  if (refusal.fault == PackReadFault::kMissing) return PathText(refusal.file) + " cannot be read.";
  return PackReadRefusalText(refusal) + ".";
}

// Judges the name by its parts, without touching the disk. A part that is exactly ".." is refused
// wherever it stands, even in "a/../b.bin", while "a..b.bin" is accepted.
bool IsContainedRelativeUri(std::string_view uri) {
  if (uri.empty() || uri.find('\0') != std::string_view::npos) return false;
  // Going through char8_t makes the path read the bytes as UTF-8 whatever the platform's narrow
  // encoding is.
  const std::filesystem::path relative(std::u8string(reinterpret_cast<const char8_t*>(uri.data()), uri.size()));
  // Both tests are needed because on Windows "C:x" has a root name without a root directory, and
  // "/x" the reverse.
  if (relative.has_root_name() || relative.has_root_directory()) return false;
  for (const auto& part : relative) {
    if (part == "..") return false;
  }
  return true;
}

namespace {

// A file URI as an entry below `baseDirectory`; one that names nothing for
// a data URI or a URI that would leave the folder.
PackEntry UriFile(const PackEntry& baseDirectory, std::string_view uri) {
  if (uri.starts_with("data:") || !IsContainedRelativeUri(uri)) return {};
  return baseDirectory / uri;
}

// Whether anything stands under `file`'s name (a file, a folder, a pipe,
// a link): such a file that cannot be read is its own fault; only one that
// is not there is the fault of the document that names it.
bool SomethingThere(const PackEntry& file) { return file.Exists(); }

// What a reader notes when a file is at fault: the file, and why in the
// player's words (without the file's name, which the note carries).
struct FileAtFault {
  PackEntry file;
  // Left empty when the parser's own error text says why; LoadGltfDocument then notes that text.
  std::string reason;
};

// ReadGltfUri, keeping the read path's refusal of a file that is there.
std::expected<std::vector<uint8_t>, std::string> ReadUri(const PackEntry& baseDirectory,
                                                         std::string_view uri, PackFileKind kind,
                                                         std::optional<uint64_t> declared,
                                                         std::optional<FileAtFault>& fault) {
  // An embedded URI is decoded on the spot; kind and declared apply only to files.
  if (uri.size() > 4 && uri.starts_with("data:")) return DecodeDataUri(uri);
  if (!IsContainedRelativeUri(uri)) {
    return std::unexpected("The glTF URI must name a file inside the document's folder.");
  }
  const PackEntry file = UriFile(baseDirectory, uri);
  auto bytes = ReadPackFile(file, kind, declared);
  if (bytes) return std::move(*bytes);
  if (bytes.error().fault != PackReadFault::kMissing || SomethingThere(file)) {
    fault = FileAtFault{file, bytes.error().reason};
  }
  return std::unexpected(FileRefusalText(bytes.error()));
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> ReadGltfUri(const PackEntry& baseDirectory,
                                                             std::string_view uri, PackFileKind kind,
                                                             std::optional<uint64_t> declared) {
  std::optional<FileAtFault> fault;
  // The file at fault is dropped here, so the caller learns of it only through the error text.
  return ReadUri(baseDirectory, uri, kind, declared, fault);
}

namespace {

// The document's container and buffers; a failure that lies in a buffer
// file that is there (too short, refused by the read path) sets `fault` to
// that file, any other leaves the document at fault.
std::expected<GltfDocument, std::string> ParseGltf(const PackEntry& entry, std::span<const uint8_t> file,
                                                   std::optional<FileAtFault>& fault);

}  // namespace

std::expected<GltfDocument, std::string> LoadGltfDocument(const PackEntry& requested) {
  // Everything below, messages and notes included, names the chosen file, which may differ from
  // the one requested.
  const PackEntry path = ChooseGltfFile(requested);
  auto file = ReadPackFile(path, PackFileKind::kModel);
  if (!file) {
    NoteRefusedEntry(path, file.error().reason);
    return std::unexpected(FileRefusalText(file.error()));
  }
  // The reader that opened the files refuses the one at fault, so that no
  // caller has to: a buffer cut short is the buffer's fault, a buffer that
  // is not there the document's that names it.
  std::optional<FileAtFault> fault;
  auto document = ParseGltf(path, *file, fault);
  if (!document) {
    if (fault) {
      // A buffer file refused by the read path brings its own reason; one that was merely too
      // short has none and takes the parser's message with the byte counts.
      NoteRefusedEntry(fault->file, fault->reason.empty() ? document.error() : fault->reason);
    } else {
      NoteRefusedEntry(path, document.error());
    }
  }
  return document;
}

// Parses bytes the caller already holds. The entry still matters: its extension selects GLB or
// JSON, and its folder is where buffer URIs are looked up. Unlike LoadGltfDocument, this adds no
// note about the file at fault.
std::expected<GltfDocument, std::string> ParseGltfDocument(const PackEntry& entry, std::span<const uint8_t> file) {
  std::optional<FileAtFault> fault;
  return ParseGltf(entry, file, fault);
}

namespace {

// Joins the buffers end to end and moves each view to match. With buffers of 10 and 6 bytes, the
// first starts at 0 and the second at 12 after two bytes of padding, 18 bytes in all; a view at
// offset 2 of buffer 1 becomes offset 14 of buffer 0. The result holds copies, so the file's bytes
// may go once this returns.
std::expected<GltfDocument, std::string> ParseGltf(const PackEntry& entry, std::span<const uint8_t> file,
                                                   std::optional<FileAtFault>& fault) {
  GltfDocument document;
  document.file = entry;
  Container container;
  if (document.file.Extension() == ".glb") {
    auto glb = ParseGlb(document.file, file);
    if (!glb) return std::unexpected(glb.error());
    container = *glb;
  } else {
    container.jsonText = std::string_view(reinterpret_cast<const char*>(file.data()), file.size());
  }

  try {
    auto parsed = ParsePackJson(container.jsonText);
    if (!parsed) {
      std::string reason = std::move(parsed.error());
      // The reason follows a full stop in the message, hence the capital. The cast is needed
      // because toupper is undefined for negative char values.
      if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
      return std::unexpected(PathText(document.file) + " is not a glTF document. " + reason);
    }
    document.json = std::move(*parsed);
    nlohmann::json& root = document.json;
    if (!root.is_object()) return std::unexpected("The document must use glTF 2.0.");
    const nlohmann::json& version = root.at("asset").at("version");
    if (!version.is_string() || version.get<std::string>() != "2.0") {
      return std::unexpected("The document must use glTF 2.0.");
    }

    // Where a buffer starts in the joined bytes and the length it declared. Views are checked
    // against that length, so they cannot reach into the padding or the next buffer.
    struct Gathered {
      uint64_t start;
      uint64_t length;
    };
    std::vector<Gathered> gathered;
    const bool glb = document.file.Extension() == ".glb";
    if (nlohmann::json* buffers = ArrayMember(root, "buffers")) {
      for (size_t i = 0; i < buffers->size(); ++i) {
        const nlohmann::json& buffer = buffers->at(i);
        std::vector<uint8_t> fetched;
        std::span<const uint8_t> source;
        // Where the buffer's bytes lie, for a player told it is too short.
        std::string sourceText = "its data URI";
        if (buffer.is_object() && buffer.contains("uri")) {
          const std::string uri = buffer.at("uri").get<std::string>();
          // Names nothing for a data URI, which is how the code below tells the two sources apart.
          const PackEntry bufferFile = UriFile(document.file.Folder(), uri);
          // A buffer file is read up to the length its document declares
          // (and its padding): bytes past it are not the model's.
          auto bytes = ReadUri(document.file.Folder(), uri, PackFileKind::kBuffer, Unsigned(buffer, "byteLength"),
                               fault);
          if (!bytes) return std::unexpected(bytes.error());
          fetched = std::move(*bytes);
          // The span looks into fetched, which lives until the end of this loop pass, after the
          // copy has been made.
          source = fetched;
          if (bufferFile.Inside()) {
            sourceText = PathText(bufferFile);
            // Bytes that are too few are the buffer file's fault.
            if (source.size() < Unsigned(buffer, "byteLength")) fault = FileAtFault{bufferFile, ""};
          }
        } else if (glb && i == 0) {
          source = container.bin;
          sourceText = "its BIN chunk";
        } else {
          return std::unexpected("A buffer requires a URI or GLB BIN chunk.");
        }
        const uint64_t length = Unsigned(buffer, "byteLength");
        // This must come before the copy, which takes length bytes from source unchecked. A longer
        // source is fine: a 10-byte buffer in a 12-byte BIN chunk loses its two padding bytes.
        if (source.size() < length) {
          return std::unexpected(PathText(document.file) + " has a truncated glTF buffer: " + sourceText + " holds " +
                                 std::to_string(source.size()) + " of its " + std::to_string(length) + " bytes.");
        }
        // Starting on a multiple of 4 keeps every offset's remainder by 4 as it was in its own
        // buffer, so data aligned there stays aligned here.
        document.bytes.resize((document.bytes.size() + 3) / 4 * 4, 0);
        gathered.push_back({document.bytes.size(), length});
        document.bytes.insert(document.bytes.end(), source.begin(),
                              source.begin() + static_cast<std::ptrdiff_t>(length));
      }
    }

    if (nlohmann::json* views = ArrayMember(root, "bufferViews")) {
      for (nlohmann::json& view : *views) {
        const uint64_t buffer = Unsigned(view, "buffer");
        const uint64_t length = Unsigned(view, "byteLength");
        const uint64_t offset = Unsigned(view, "byteOffset", 0);
        // The offset is tested before it is subtracted, so huge values cannot wrap. In a buffer of
        // 10 bytes, offset 8 with length 4 fails because only 2 remain.
        if (buffer >= gathered.size() || offset > gathered[buffer].length ||
            length > gathered[buffer].length - offset) {
          return std::unexpected("A glTF buffer view is outside its buffer.");
        }
        view["buffer"] = 0;
        // Written even where the view had no offset, because GltfViewBytes requires the member.
        view["byteOffset"] = gathered[buffer].start + offset;
      }
    } else {
      // The member then exists as null, and indexing it still throws a JSON library error that
      // ReadGltfImage catches.
      root["bufferViews"] = nullptr;
    }
    if (!gathered.empty()) {
      // The list shrinks to the one joined buffer, matching the index 0 set in each view.
      root["buffers"] = nlohmann::json::array({{{"byteLength", document.bytes.size()}}});
    }
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(PathText(document.file) + " is not a glTF document. " + e.what());
  } catch (const MemberError& e) {
    return std::unexpected(PathText(document.file) + " is not a glTF document. " + e.what());
  }
  return document;
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> ReadGltfImage(const GltfDocument& document, uint64_t index) {
  // The file at fault is noted here, where it was opened: an image file
  // that is there but cannot be read is its own fault; any other failure
  // (an image file that is not there included) is the document's.
  std::optional<FileAtFault> fault;
  // The lambda brings each return and each caught exception to one result, so the note below is
  // made in a single place.
  auto bytes = [&]() -> std::expected<std::vector<uint8_t>, std::string> {
    try {
      const nlohmann::json& image = document.json.at("images").at(index);
      if (image.contains("uri")) {
        const std::string uri = image.at("uri").get<std::string>();
        // Whatever stands under the picture's name (a folder too) is its
        // fault; only a picture that is not there is the document's.
        return ReadUri(document.file.Folder(), uri, PackFileKind::kPicture, std::nullopt, fault);
      }
      // An image without a URI must lie in a buffer view, already placed in the joined bytes by
      // ParseGltf.
      const auto view = GltfViewBytes(document.json, document.bytes, Unsigned(image, "bufferView"));
      if (!view) return std::unexpected("The image is outside its buffer.");
      return std::vector<uint8_t>(view->begin(), view->end());
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(std::string("The glTF image is invalid. ") + e.what());
    } catch (const MemberError& e) {
      return std::unexpected(std::string("The glTF image is invalid. ") + e.what());
    }
  }();
  if (fault) {
    NoteRefusedEntry(fault->file, fault->reason);
  } else if (!bytes) {
    NoteRefusedEntry(document.file, "image " + std::to_string(index) + ": " + bytes.error());
  }
  return bytes;
}

// Tells which file an image's bytes come from, without opening it. The document itself is the
// answer for a bad index, an image in a buffer view, a data URI or a URI that leaves the folder.
PackEntry GltfImageFile(const GltfDocument& document, uint64_t index) {
  const nlohmann::json* images = document.json.is_object() && document.json.contains("images")
                                     ? &document.json.at("images")
                                     : nullptr;
  if (images == nullptr || !images->is_array() || index >= images->size()) return document.file;
  const nlohmann::json& image = images->at(static_cast<size_t>(index));
  if (!image.is_object() || !image.contains("uri") || !image.at("uri").is_string()) return document.file;
  const PackEntry file = UriFile(document.file.Folder(), image.at("uri").get<std::string>());
  return file.Inside() ? file : document.file;
}

// Expects JSON already rewritten by ParseGltf, where each view carries a byteOffset into the
// joined bytes. A bad index or member throws, while a range outside the bytes gives nullopt. The
// span returned is valid only as long as those bytes are.
std::optional<std::span<const uint8_t>> GltfViewBytes(const nlohmann::json& gltf, std::span<const uint8_t> bytes,
                                                      uint64_t index) {
  const nlohmann::json& view = gltf.at("bufferViews").at(index);
  const uint64_t offset = Unsigned(view, "byteOffset");
  const uint64_t length = Unsigned(view, "byteLength");
  if (offset > bytes.size() || length > bytes.size() - offset) return std::nullopt;
  return bytes.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
}

// Checks by subtraction and division, so that no product of file values can overflow. Take 40
// bytes, a view offset of 4 and packed elements of 12: 36 bytes remain, and for a count of 3 the
// largest stride is (36 - 12) / 2 = 12, which fits. For a count of 4 it is 24 / 3 = 8, so the view
// is refused.
AccessorView LocateGltfElements(std::span<const uint8_t> bytes, uint64_t viewOffset, uint64_t ownOffset,
                                uint64_t count, uint64_t stride, uint64_t elementSize) {
  const uint64_t size = bytes.size();
  // A stride of 0 is no stride: the elements lie packed, as a view without
  // one has them. One below the element size would overlap the elements and
  // let a count reach the buffer's bytes rather than its elements.
  if (stride == 0) stride = elementSize;
  if (count == 0 || stride < elementSize || viewOffset > size || ownOffset > size - viewOffset) return {};
  const uint64_t start = viewOffset + ownOffset;
  const uint64_t remaining = size - start;
  if (elementSize > remaining || count > size) return {};
  // The last element needs only its own size, not a full stride: two elements of 12 bytes at
  // stride 16 fit in 28 bytes.
  if (count > 1 && stride > (remaining - elementSize) / (count - 1)) return {};
  return {bytes.data() + start, count, stride, true};
}

// Returns an empty view for an accessor without a buffer view and for elements that do not fit;
// missing or malformed members throw instead. The result points into bytes and must not outlive
// them.
AccessorView ReadAccessorView(const nlohmann::json& gltf, std::span<const uint8_t> bytes, uint64_t index,
                              uint64_t elementSize, AccessorStride stride) {
  const nlohmann::json& accessor = gltf.at("accessors").at(index);
  // Without this test a value that is no object would pass for an accessor without a buffer view,
  // as contains is false for it.
  if (!accessor.is_object()) throw GltfMemberError("An accessor must be an object.");
  if (!accessor.contains("bufferView")) return {};
  const uint64_t count = Unsigned(accessor, "count");
  const uint64_t accessorOffset = Unsigned(accessor, "byteOffset", 0);
  const nlohmann::json& view = gltf.at("bufferViews").at(Unsigned(accessor, "bufferView"));
  // Only kView honours the view's byteStride; otherwise the elements are taken as packed whatever
  // the view says.
  const uint64_t step = stride == AccessorStride::kView ? Unsigned(view, "byteStride", elementSize) : elementSize;
  return LocateGltfElements(bytes, Unsigned(view, "byteOffset", 0), accessorOffset, count, step, elementSize);
}

}  // namespace brackwind
