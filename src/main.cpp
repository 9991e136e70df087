#include "dos/host_setup.h"
#include "dos/runtime.h"
#include "listing/listing_run.h"
#include "util/pathutil.h"
#include "util/textutil.h"

int main(int argc, char** argv) {
  quennet::StartRuntime(argc, argv);
  quennet::SetUpDrivesFromEnvironment();
  quennet::InitTextUtil();
  quennet::InitPathUtil();
  quennet::ListingRun();
}
