#pragma once
// The make-style dependency file that the import subcommand can write for
// build systems: one line naming the build target and every file the import
// read, in a form that both make and ninja read back as the same names.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace brackwind {

// The absolute, lexically normal path in dependency-file syntax, or nothing
// when one of make and ninja could not read the name back unchanged.
std::optional<std::string> EscapeDependencyPath(const std::filesystem::path& path);

// Writes "target: source ..." (each distinct source once, in byte order of
// the escaped texts) durably. Nothing on success, else the sentence to log;
// no file is written when a name cannot be represented.
std::optional<std::string> WriteImportDepfile(const std::filesystem::path& dependencyFile,
                                              const std::filesystem::path& target,
                                              std::span<const std::filesystem::path> sources);

}  // namespace brackwind
