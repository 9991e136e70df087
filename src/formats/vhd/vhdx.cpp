#include "formats/vhd/vhdx.h"

#include <cstring>

namespace quennet {

bool LooksLikeVhdx(const ByteSource& file) {
  constexpr char kSignature[8] = {'v', 'h', 'd', 'x', 'f', 'i', 'l', 'e'};
  char head[sizeof kSignature];
  return file.Size() >= sizeof head && file.ReadAt(0, head, sizeof head) &&
         std::memcmp(head, kSignature, sizeof head) == 0;
}

Opening OpenVhdx(std::shared_ptr<const ByteSource>) {
  Opening refused;
  refused.layers = {"VHDX"};
  refused.Refuse("VHDX is not supported");
  return refused;
}

}  // namespace quennet
