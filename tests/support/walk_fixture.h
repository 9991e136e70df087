// A test of a walk over drive C:, a drive held in memory and the current
// one, with the walk's totals cleared.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "dos/drive_table.h"
#include "listing/directory_walk.h"
#include "support/memory_drive.h"

namespace quennet {

class WalkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto drive = std::make_unique<MemoryDrive>();
    drive_ = drive.get();
    MountDrive('C', std::move(drive));
    SetCurrentDrive('C');
    GrandTotal = 0;
    WalkFailure = 0;
  }
  void TearDown() override { UnmountAllDrives(); }

  MemoryDrive* drive_ = nullptr;
};

}  // namespace quennet
