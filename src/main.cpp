#include <new>
#include <string_view>

#include "listing/json_export.h"
#include "listing/listing_run.h"
#include "mapping/drive_mapping.h"
#include "mapping/drives_report.h"
#include "platform/process.h"
#include "runtime/progress.h"
#include "runtime/runtime.h"
#include "util/pathutil.h"
#include "util/textutil.h"

int main(int argc, char** argv) {
  quennet::TakeProgramArguments(argc, argv);
  quennet::StartRuntime(argc, argv);
  quennet::StartProgress();
  try {
    // The drives report takes the place of a listing; ./--drives stays a target.
    if (quennet::RuntimeArgumentCount() >= 1 && std::string_view(quennet::RuntimeArgument(1)) == "--drives") {
      quennet::EndRun(quennet::WriteDrivesReport());
    }
    // The export names its target as the listing does, in the next word.
    const bool exports =
        quennet::RuntimeArgumentCount() >= 1 && std::string_view(quennet::RuntimeArgument(1)) == "--json";
    if (exports) quennet::DropFirstArgument();
    quennet::SetUpDrivesFromEnvironment();
    quennet::TranslateHostPathArgument();
    quennet::InitTextUtil();
    quennet::InitPathUtil();
    if (exports) quennet::ExportRun();
    quennet::ListingRun();
  } catch (const std::bad_alloc&) {
    // What was listed so far is written out before the message.
    quennet::ReportOutOfMemory();
  }
}
