#include "drives/host/descriptor_budget.h"

#include <sys/resource.h>

#include <algorithm>

namespace quennet {

DescriptorBudget& DescriptorBudget::Process() {
  // Never destroyed: read-ahead workers may still count while the run ends.
  static DescriptorBudget* budget = new DescriptorBudget([] {
    rlimit r;
    long soft = 1024;
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
      soft = static_cast<long>(r.rlim_cur);
    }
    return static_cast<int>(std::clamp(soft - 32, 8L, 256L));
  }());
  return *budget;
}

}  // namespace quennet
