// A floppy decoded into memory: the limit on its bytes, its share of the
// run's budget while it lives, and the sectors it holds.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "formats/floppy/floppy_image.h"

namespace quennet {
namespace {

constexpr FloppyGeometry kTwoByThree{2, 1, 3, 128};  // 6 sectors, 768 bytes

TEST(FloppyImage, ADiskPastTheLimitIsRefusedInTheFormatsWords) {
  // The limit is inclusive: 768 bytes pass a limit of 768, and 767 is the first refusal.
  const struct {
    std::uint64_t most;
    FloppyTooLarge words;
    std::string problem;
  } cases[] = {
      {768, FloppyTooLarge::kImageLargerThan, ""},
      {767, FloppyTooLarge::kImageLargerThan, "Disk image larger than 767 bytes is not supported"},
      {512, FloppyTooLarge::kImageOf, "Disk image of 768 bytes, more than a floppy's 512 bytes: not read"},
      {0, FloppyTooLarge::kHeaderClaims, "Disk header claims a disk of 768 bytes, more than a floppy's 0 bytes"},
  };
  // Nothing is allocated here, as the limit is checked against the geometry alone.
  const FloppyImage image("Disk", kTwoByThree);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.most);
    const Failure failure = image.WithinLimit(c.most, c.words);
    EXPECT_EQ(!failure, c.problem.empty());
    EXPECT_EQ(failure.reason, c.problem);
  }
}

TEST(FloppyImage, TheDiskHoldsItsBytesOfTheBudgetAndOnlyTheSectorsHeld) {
  const auto budget = std::make_shared<MemoryBudget>(1000);
  ContainerLimits limits;
  limits.budget = budget;
  {
    // This scope ends the lives of both image and disk before the last check of the budget.
    FloppyImage image("Disk", kTwoByThree);
    // The disk beside 233 bytes still decoded is more than the budget.
    const Failure failure = image.Allocate(limits, InflationRoom(limits), 233);
    EXPECT_TRUE(failure);
    EXPECT_EQ(failure.reason, "the images inflate to more than 1000 bytes in all");
    // 768 + 232 is exactly 1000, so this fits, and the refused attempt before it must have kept
    // nothing.
    ASSERT_FALSE(image.Allocate(limits, InflationRoom(limits), 232));
    image.SectorBytes(kTwoByThree.Index(1, 0, 2))[0] = 'x';
    image.Hold(kTwoByThree.Index(1, 0, 2));
    // Sectors 0, 1 and 5 (1 * 3 + 2) are now held, which leaves 2, 3 and 4 missing.
    image.HoldFirst(2);
    const auto disk = image.Finish();
    // Asking for the whole budget measures what is left; the 232 bytes go back so that the final
    // check can find all 1000.
    EXPECT_EQ(budget->TakeUpTo(1000), 1000u - 768);
    budget->GiveBack(1000 - 768);
    EXPECT_EQ(disk->MissingSectors(), 3u);
    unsigned char b = 0;
    EXPECT_TRUE(disk->ReadAt(5 * 128, &b, 1));
    EXPECT_EQ(b, 'x');
    EXPECT_TRUE(disk->ReadAt(0, &b, 1));
    EXPECT_FALSE(disk->ReadAt(2 * 128, &b, 1));
  }
  EXPECT_EQ(budget->TakeUpTo(1000), 1000u);
}

}  // namespace
}  // namespace quennet
