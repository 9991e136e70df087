#include "drives/host/descriptor_budget.h"

#include <algorithm>

#include "platform/process.h"

namespace quennet {

DescriptorBudget& DescriptorBudget::Process() {
  // Never destroyed: read-ahead workers may still count while the run ends.
  static DescriptorBudget* budget = new DescriptorBudget([] {
    long soft = OpenDescriptorLimit();
    if (soft == -1) soft = 1024;
    return static_cast<int>(std::clamp(soft - 32, 8L, 256L));
  }());
  return *budget;
}

}  // namespace quennet
