// A reader that borrows a named file's helper that reads any path.
#include <string>
#include <vector>

namespace brackwind {

std::vector<char> ReadAnyFile(const std::string& path);

size_t BorrowedRead(const std::string& path) { return ReadAnyFile(path).size(); }

}  // namespace brackwind
