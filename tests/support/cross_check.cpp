#include "support/cross_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace quennet::testing {
namespace {

// The image that value maps (a partition's number after ":" left off),
// when it is a regular file; else empty.
std::string MappedImage(const std::string& value) {
  std::error_code error;
  if (std::filesystem::is_regular_file(value, error)) return value;
  const std::size_t colon = value.rfind(':');
  if (colon != std::string::npos && std::filesystem::is_regular_file(value.substr(0, colon), error)) {
    return value.substr(0, colon);
  }
  return "";
}

// True when the folder that holds image, or one inside it, holds a
// symbolic link: wine shows a unix link as what it leads to, so the
// Windows program would meet another tree than the Linux one.
bool NearALink(const std::string& image) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(image).parent_path();
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_symlink(error)) return true;
  }
  return false;
}

// A host path of this system in the emulated one's form: "/" is drive Z.
std::string EmulatedPath(std::string_view value) {
  if (value.empty() || value[0] != '/') return std::string(value);
  std::string out = "Z:";
  for (char c : value) out += c == '/' ? '\\' : c;
  return out;
}

// The image that launch lists, when it lists a drive that the
// environment maps to one: what the run prints then depends on the image
// alone, not on the host's own drives or working directory, which differ
// between the systems. Empty for any other run.
std::string ListedImage(const Launch& launch) {
  if (!launch.program.empty() || launch.output != Output::kPipe || launch.errorToDevFull || launch.errorClosed ||
      launch.stackLimit != 0 || launch.fileLimit != 0 || launch.memoryLimit != 0 || launch.unprivileged ||
      launch.interruptIgnored || launch.pipeSize != 0 || launch.args.size() != 1) {
    return "";
  }
  const std::string& target = launch.args[0];
  if (target.size() < 2 || target[1] != ':' || !std::isalpha(static_cast<unsigned char>(target[0]))) return "";
  const std::string name = std::string("QUENNET_DRIVE_") + static_cast<char>(std::toupper(target[0])) + "=";
  for (const std::string& entry : launch.env) {
    if (entry.starts_with(name)) return MappedImage(entry.substr(name.size()));
  }
  return "";
}

// True when text is UTF-8 throughout: a Windows program is given its
// arguments in UTF-16, which holds no other bytes.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    if (lead >= 0xF0 && lead < 0xF5) {
      extra = 3;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      extra = 2;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      extra = 1;
    } else if (lead >= 0x80) {
      return false;
    }
    if (i + extra >= text.size() && extra > 0) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// What tells that a file was changed or swapped for another, looked at a
// few times over: "changing" when a test changes it all the while.
std::string StateOf(const std::string& path) {
  std::string first;
  for (int look = 0; look < 8; ++look) {
    struct stat st;
    const std::string state = ::lstat(path.c_str(), &st) != 0
                                  ? "gone"
                                  : std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " +
                                        std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                                        std::to_string(st.st_mtim.tv_nsec);
    if (look == 0) first = state;
    if (state != first) return "changing";
  }
  return first;
}

bool Same(const Outcome& a, const Outcome& b) {
  return a.out == b.out && a.err == b.err && a.status == b.status && a.killed == b.killed;
}

void Keep(const std::filesystem::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string TestName() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return test == nullptr ? "" : std::string(test->test_suite_name()) + "." + test->name();
}

// A run not compared, and why, on a line of the folder's "left-out".
void LeaveOut(const char* folder, const std::string& why) {
  std::ofstream(std::filesystem::path(folder) / "left-out", std::ios::app) << TestName() << ": " << why << "\n";
}

std::atomic<int> changing{0};  // ImagesChangingMeanwhile alive

}  // namespace

ImagesChangingMeanwhile::ImagesChangingMeanwhile() { ++changing; }
ImagesChangingMeanwhile::~ImagesChangingMeanwhile() { --changing; }

void CrossCheck(const Launch& launch, const Outcome& outcome) {
  const char* folder = std::getenv("QUENNET_CROSSCHECK");
  if (folder == nullptr) return;
  const std::string image = ListedImage(launch);
  if (image.empty()) return;
  if (changing.load() > 0) {
    LeaveOut(folder, "the image changes while it is listed");
    return;
  }
  if (!IsUtf8(launch.args[0])) {
    LeaveOut(folder, "an argument that is no UTF-8 text cannot reach a Windows program as the same bytes");
    return;
  }
  if (NearALink(image)) {
    LeaveOut(folder, "a symbolic link lies by the image");
    return;
  }
  static std::atomic<int> made = 0;
  const std::filesystem::path at =
      std::filesystem::path(folder) / "cases" / (std::to_string(::getpid()) + "-" + std::to_string(made++));

  Launch again = launch;
  again.program = (std::filesystem::path(folder) / "run").string();
  again.env.clear();
  for (const char* kept : {"PATH", "HOME"}) {
    if (const char* value = std::getenv(kept)) again.env.push_back(std::string(kept) + "=" + value);
  }
  std::string env;
  for (const std::string& entry : launch.env) {
    const std::size_t equals = entry.find('=');
    const bool mapping = entry.starts_with("QUENNET_DRIVE_") && equals != std::string::npos;
    again.env.push_back(mapping ? entry.substr(0, equals + 1) + EmulatedPath(entry.substr(equals + 1)) : entry);
    env += again.env.back() + "\n";
  }
  // A first start of the emulator may make its prefix.
  again.timeLimitSeconds = 120;
  const std::string before = StateOf(image);
  const Outcome other = Run(again);
  // A test may change the image while it is listed (swap it for a FIFO,
  // write to it): what both gave is compared only when the image stayed
  // as it was and this build gives the same again after the other ran.
  if (before == "changing" || StateOf(image) != before || !Same(Run(launch), outcome) || StateOf(image) != before) {
    LeaveOut(folder, "the image changes while it is listed");
    return;
  }

  std::filesystem::create_directories(at);
  Keep(at / "test", TestName() + "\n");
  Keep(at / "args", launch.args[0] + "\n");
  Keep(at / "env", env);
  Keep(at / "linux.out", outcome.out);
  Keep(at / "linux.err", outcome.err);
  Keep(at / "linux.status", std::to_string(outcome.status) + (outcome.killed ? " killed" : "") + "\n");
  Keep(at / "windows.out", other.out);
  Keep(at / "windows.err", other.err);
  Keep(at / "windows.status", std::to_string(other.status) + (other.killed ? " killed" : "") + "\n");
}

}  // namespace quennet::testing
