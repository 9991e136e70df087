#include "support/disc_images.h"

#include <algorithm>
#include <cstdio>

namespace quennet::testing {
namespace {

void Be(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
}
void PutLe(std::string& out, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}
char Bcd(int v) { return static_cast<char>((v / 10) << 4 | (v % 10)); }

}  // namespace

std::string CcdFor(const std::vector<TrackOf>& tracks) {
  int sessions = 0;
  for (const TrackOf& t : tracks) sessions = std::max(sessions, t.session);
  std::string text = "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=" + std::to_string(tracks.size() + 3 * sessions) +
                     "\r\nSessions=" + std::to_string(sessions) + "\r\nDataTracksScrambled=0\r\nCDTextLength=0\r\n";
  for (int s = 1; s <= sessions; ++s) text += "[Session " + std::to_string(s) + "]\r\nPreGapMode=1\r\nPreGapSubC=0\r\n";
  int entry = 0;
  auto add = [&](int session, int point, int control, std::int64_t plba) {
    text += "[Entry " + std::to_string(entry++) + "]\r\nSession=" + std::to_string(session) + "\r\nPoint=0x" +
            (point < 16 ? "0" : "") +
            [&] {
              char hex[8];
              std::snprintf(hex, sizeof hex, "%x", point);
              return std::string(hex);
            }() +
            "\r\nADR=0x01\r\nControl=0x0" + std::to_string(control) +
            "\r\nTrackNo=0\r\nAMin=0\r\nASec=0\r\n"
            "AFrame=0\r\nALBA=-150\r\nZero=0\r\nPMin=0\r\nPSec=0\r\nPFrame=0\r\nPLBA=" +
            std::to_string(plba) + "\r\n";
  };
  for (int s = 1; s <= sessions; ++s) {
    std::int64_t end = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      if (tracks[i].session != s) continue;
      add(s, static_cast<int>(i + 1), tracks[i].data ? 4 : 0, tracks[i].address);
      end = tracks[i].address + static_cast<std::int64_t>(tracks[i].sectors.size() / tracks[i].sectorBytes);
    }
    add(s, 0xA2, 4, end);
  }
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    text += "[TRACK " + std::to_string(i + 1) + "]\r\nMODE=" + (tracks[i].data ? "1" : "0") +
            "\r\nINDEX 1=" + std::to_string(tracks[i].address) + "\r\n";
  }
  return text;
}

std::string MdsFor(const std::vector<TrackOf>& tracks, const std::string& mdf, int major, std::uint64_t fileStart) {
  int sessions = 0;
  for (const TrackOf& t : tracks) sessions = std::max(sessions, t.session);
  // Header, sessions, track blocks, extra blocks, one name block, the name.
  const std::size_t sessionsAt = 0x58, blocksAt = sessionsAt + 24 * sessions;
  const std::size_t extrasAt = blocksAt + 80 * tracks.size(), nameBlockAt = extrasAt + 8 * tracks.size();
  const std::size_t nameAt = nameBlockAt + 16;
  std::string b(nameAt, '\0');
  b.replace(0, 16, "MEDIA DESCRIPTOR");
  b[16] = static_cast<char>(major);
  b[17] = 5;
  PutLe(b, 0x14, sessions, 2);
  PutLe(b, 0x50, sessionsAt, 4);
  std::uint64_t offset = fileStart;
  std::size_t block = 0;
  for (int s = 1; s <= sessions; ++s) {
    const std::size_t at = sessionsAt + 24 * (s - 1);
    std::size_t count = 0;
    for (const TrackOf& t : tracks) count += t.session == s;
    PutLe(b, at + 8, s, 2);
    b[at + 10] = static_cast<char>(count);
    PutLe(b, at + 20, blocksAt + 80 * block, 4);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      if (tracks[i].session != s) continue;
      const TrackOf& t = tracks[i];
      const std::size_t tb = blocksAt + 80 * block;
      b[tb] = static_cast<char>(t.data ? 0xAA : 0xA9);
      b[tb + 1] = static_cast<char>(t.sectorBytes == 2448 ? 8 : 0);
      b[tb + 2] = static_cast<char>(t.data ? 0x14 : 0x10);
      b[tb + 4] = static_cast<char>(i + 1);
      PutLe(b, tb + 12, extrasAt + 8 * block, 4);
      PutLe(b, tb + 16, t.sectorBytes, 2);
      PutLe(b, tb + 36, t.address, 4);
      PutLe(b, tb + 40, offset, 8);
      PutLe(b, tb + 48, 1, 4);
      PutLe(b, tb + 52, nameBlockAt, 4);
      PutLe(b, extrasAt + 8 * block, i == 0 ? 150 : 0, 4);
      PutLe(b, extrasAt + 8 * block + 4, t.sectors.size() / t.sectorBytes, 4);
      offset += t.sectors.size();
      ++block;
    }
  }
  PutLe(b, nameBlockAt, nameAt, 4);
  b += mdf;
  b += '\0';
  return b;
}

std::string NrgOf(const std::vector<TrackOf>& tracks, int version, std::uint64_t lead, bool trackAtOnce) {
  std::string image(lead, '\0');
  std::vector<std::uint64_t> starts;
  for (const TrackOf& t : tracks) {
    starts.push_back(image.size());
    image += t.sectors;
  }
  const std::uint64_t chunks = image.size();
  const bool wide = version == 2;
  const int offsetBytes = wide ? 8 : 4;
  auto chunk = [&](const char* id, const std::string& body) {
    image += id;
    Be(image, body.size(), 4);
    image += body;
  };
  int sessions = 0;
  for (const TrackOf& t : tracks) sessions = std::max(sessions, t.session);
  // Each session's chunks: ETN2/ETNF alone for one written track at once,
  // else its cue points and its DAOX/DAOI.
  for (int s = 1; s <= sessions; ++s) {
    std::vector<std::size_t> in;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      if (tracks[i].session == s) in.push_back(i);
    }
    if (in.empty()) continue;
    if (trackAtOnce) {
      std::string etn;
      for (std::size_t i : in) {
        Be(etn, starts[i], offsetBytes);
        Be(etn, tracks[i].sectors.size(), offsetBytes);
        Be(etn, !tracks[i].data ? 7 : tracks[i].sectorBytes == 2048 ? 0 : 5, 4);
        Be(etn, tracks[i].address, 4);
        Be(etn, 0, offsetBytes);
      }
      chunk(wide ? "ETN2" : "ETNF", etn);
      continue;
    }
    std::string cue;
    for (std::size_t i : in) {
      for (int index = 0; index < 2; ++index) {
        const std::int64_t address = tracks[i].address - (index == 0 && i == 0 ? 150 : 0);
        cue += static_cast<char>(tracks[i].data ? 0x41 : 0x01);
        cue += Bcd(static_cast<int>(i + 1));
        cue += Bcd(index);
        cue += '\0';
        if (wide) {
          Be(cue, static_cast<std::uint32_t>(address), 4);
        } else {
          const std::int64_t f = address + 150;
          cue += '\0';
          cue += Bcd(static_cast<int>(f / 75 / 60));
          cue += Bcd(static_cast<int>(f / 75 % 60));
          cue += Bcd(static_cast<int>(f % 75));
        }
      }
    }
    chunk(wide ? "CUEX" : "CUES", cue);
    std::string dao;
    Be(dao, 0, 4);
    dao.append(14, '\0');
    dao += '\0';
    dao += '\0';
    dao += static_cast<char>(in.front() + 1);
    dao += static_cast<char>(in.back() + 1);
    for (std::size_t i : in) {
      dao.append(12, '\0');
      Be(dao, tracks[i].sectorBytes, 2);
      Be(dao, !tracks[i].data ? 7 : tracks[i].sectorBytes == 2048 ? 0 : 5, 2);
      dao.append(2, '\0');
      Be(dao, i == 0 ? starts[i] - lead : starts[i], offsetBytes);
      Be(dao, starts[i], offsetBytes);
      Be(dao, starts[i] + tracks[i].sectors.size(), offsetBytes);
    }
    chunk(wide ? "DAOX" : "DAOI", dao);
  }
  chunk("END!", "");
  if (wide) {
    image += "NER5";
    Be(image, chunks, 8);
  } else {
    image += "NERO";
    Be(image, chunks, 4);
  }
  return image;
}

}  // namespace quennet::testing
