/*
 * Checks that temporary disc storage gets its own directory, lives as long as the last reference
 * to its storage object, and is refused when names or space run out. Directory names end in a
 * clock value and a counter that carries on from one creation to the next. The tests therefore
 * peek at the counter before a creation and predict names from it; another creation in between
 * would shift them.
 */
#include <gtest/gtest.h>

#include "disc/temporary_disc.h"

#include <fmt/format.h>

#include "support/temp_dir.h"

namespace brackwind {
namespace {

using test::TempDir;

std::int64_t FixedClock() { return 42; }

// Has to match the name format of the creation code, with 42 coming from FixedClock; counter 7
// gives brackwind-disc-42-7.
std::filesystem::path NameFor(const std::filesystem::path& parent, std::uint64_t counter) {
  return parent / fmt::format("brackwind-disc-42-{}", counter);
}

TEST(TemporaryDisc, LivesAsLongAsItsLastHolder) {
  const std::uint64_t counter = detail::PeekTemporaryDiscCounter();
  auto made = CreateTemporaryDisc(true, 0);
  ASSERT_TRUE(made) << made.error();
  const std::filesystem::path dir = made->storage->directory();
  EXPECT_TRUE(dir.filename().string().ends_with(fmt::format("-{}", counter)));
  EXPECT_EQ(made->image, dir / "disc.bin");
  EXPECT_TRUE(made->sources.empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  // The decoded image is the user's disc: readable by the user alone.
  EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(dir.filename().string().starts_with("brackwind-disc-"));
  EXPECT_EQ(dir.parent_path(), std::filesystem::temp_directory_path());

  // The file makes the directory non-empty, so removing it has to take the contents too. The image
  // path stays usable after storage is reset because it is held separately.
  test::WriteFile(made->image, "decoded");
  std::shared_ptr<TemporaryDisc> holder = made->storage;
  made.value().storage.reset();
  EXPECT_TRUE(std::filesystem::exists(made->image));
  holder.reset();
  EXPECT_FALSE(std::filesystem::exists(dir));

  auto cooked = CreateTemporaryDisc(false, 0);
  ASSERT_TRUE(cooked);
  EXPECT_EQ(cooked->image.filename(), "disc.iso");
}

TEST(TemporaryDisc, SkipsTakenNamesAndGivesUpAfter128) {
  TempDir parent("tmpdisc");
  const std::uint64_t next = detail::PeekTemporaryDiscCounter();
  std::filesystem::create_directory(NameFor(parent.path(), next));
  // The first name is taken, so this creation uses up two counter values and lands on next + 1.
  auto made = detail::CreateTemporaryDiscIn(parent.path(), true, 0, &FixedClock);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->storage->directory(), NameFor(parent.path(), next + 1));

  const std::uint64_t start = detail::PeekTemporaryDiscCounter();
  for (std::uint64_t i = 0; i < 128; ++i) std::filesystem::create_directory(NameFor(parent.path(), start + i));
  auto exhausted = detail::CreateTemporaryDiscIn(parent.path(), true, 0, &FixedClock);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error(), "Cannot create temporary disc storage.");
  // Each failed try consumed one number, so a later creation starts beyond the whole blocked
  // range.
  EXPECT_EQ(detail::PeekTemporaryDiscCounter(), start + 128);

  // A plain file under the name ends the creation at once.
  const std::uint64_t blocked = detail::PeekTemporaryDiscCounter();
  test::WriteFile(NameFor(parent.path(), blocked), "file");
  auto refused = detail::CreateTemporaryDiscIn(parent.path(), true, 0, &FixedClock);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot create temporary disc storage.");
  // An existing directory leads to another try but a file does not, so one number is used instead
  // of 128.
  EXPECT_EQ(detail::PeekTemporaryDiscCounter(), blocked + 1);
}

TEST(TemporaryDisc, ChecksTheAvailableSpaceFirst) {
  TempDir parent("tmpspace");
  const auto available = std::filesystem::space(parent.path()).available;
  const std::uint64_t before = detail::PeekTemporaryDiscCounter();
  auto tooBig = detail::CreateTemporaryDiscIn(parent.path(), false, ~std::uint64_t{0}, &FixedClock);
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error(), "Insufficient temporary storage for decoded disc.");
  EXPECT_EQ(detail::PeekTemporaryDiscCounter(), before);  // no name was tried
  EXPECT_TRUE(std::filesystem::is_empty(parent.path()));

  // Exactly the available figure is enough (the figure may move a little
  // under a busy file system, so allow a few attempts).
  bool created = false;
  for (int i = 0; i < 5 && !created; ++i) {
    // The result is a temporary, so a directory it creates is removed again at the end of the
    // statement. The space figure is read afresh on each attempt.
    created = detail::CreateTemporaryDiscIn(parent.path(), false,
                                            std::filesystem::space(parent.path()).available, &FixedClock)
                  .has_value();
  }
  EXPECT_TRUE(created) << available;

  // The space check comes before any directory is made, so a missing parent fails there, even for
  // a size of 0, and reports the space message.
  auto noParent = detail::CreateTemporaryDiscIn(parent / "missing", false, 0, &FixedClock);
  ASSERT_FALSE(noParent);
  EXPECT_EQ(noParent.error(), "Insufficient temporary storage for decoded disc.");
}

}  // namespace
}  // namespace brackwind
