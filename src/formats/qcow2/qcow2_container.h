// qcow2 images (QEMU's), versions 2 and 3: the disk they hold, with
// compressed clusters and backing files. Encrypted images, external data
// files, extended L2 entries and zstd compression are refused by name.
#pragma once

#include <cstddef>
#include <memory>

#include "formats/qcow2/cache_sizes.h"
#include "media/byte_source.h"
#include "media/container.h"

namespace quennet {

// True when file begins with the qcow2 magic ("QFI\xfb"), which the older
// qcow format shares: OpenQcow2 names that one.
bool LooksLikeQcow2(const ByteSource& file);

// Opens file as a qcow2 image. Never throws. The kind is "qcow2 version
// N" once the header's version is read. The L1 table is checked against
// the file and limits.maxTableBytes and read here; an L2 table is only
// read, and checked, when a read needs it: one outside the file fails the
// reads of the part of the disk it maps, not the opening. The backing
// file is opened through backing by the name the image records; its
// failure is passed on as it is. caches: what the disk keeps between
// reads (L2 table slices, inflated clusters).
Opening OpenQcow2(std::shared_ptr<const ByteSource> file, BackingFiles& backing, const ContainerLimits& limits,
                  const qcow2::CacheSizes& caches = {});

}  // namespace quennet
