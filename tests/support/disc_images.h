// CloneCD, Alcohol and Nero images built around the sectors of tracks,
// for tests: no Debian tool writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quennet::testing {

struct TrackOf {
  std::string sectors;            // as the image file keeps them
  std::uint32_t sectorBytes = 0;  // 2048, 2352 or 2448
  bool data = true;               // mode 1, else audio
  int session = 1;
  std::uint32_t address = 0;  // on the disc
};

// A CloneCD control file for tracks laid one after the other in the .img.
std::string CcdFor(const std::vector<TrackOf>& tracks);

// An Alcohol descriptor (version major) naming its sectors' file mdf
// ("*.mdf" for the descriptor's own name), the tracks laid one after
// another in it from fileStart on.
std::string MdsFor(const std::vector<TrackOf>& tracks, const std::string& mdf = "*.mdf", int major = 1,
                   std::uint64_t fileStart = 0);

// A Nero image of tracks, the first at lead bytes: the sectors, then each
// session's chunks (CUEX and DAOX for version 2, CUES and DAOI for version
// 1; ETN2 or ETNF alone when written track at once), END! and the footer.
std::string NrgOf(const std::vector<TrackOf>& tracks, int version = 2, std::uint64_t lead = 150 * 2048,
                  bool trackAtOnce = false);

}  // namespace quennet::testing
