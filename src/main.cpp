#include "listing/listing_run.h"
#include "runtime/runtime.h"
#include "setup/drive_mapping.h"
#include "util/pathutil.h"
#include "util/textutil.h"

int main(int argc, char** argv) {
  quennet::StartRuntime(argc, argv);
  quennet::SetUpDrivesFromEnvironment();
  quennet::TranslateHostPathArgument();
  quennet::InitTextUtil();
  quennet::InitPathUtil();
  quennet::ListingRun();
}
