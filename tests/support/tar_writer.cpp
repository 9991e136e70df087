#include "support/tar_writer.h"

#include <cstdio>

namespace quennet::testing {
namespace {

// digits octal digits and a NUL at field.
void PutOctal(std::string& h, std::size_t field, int digits, std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llo", digits, static_cast<unsigned long long>(value));
  h.replace(field, static_cast<std::size_t>(digits) + 1, std::string(text, static_cast<std::size_t>(digits)) + '\0');
}

}  // namespace

std::string TarHeader(const TarItem& item, bool old) {
  std::string h(512, '\0');
  h.replace(0, item.name.size(), item.name);
  PutOctal(h, 100, 7, 0644);
  PutOctal(h, 108, 7, 1000);
  PutOctal(h, 116, 7, 1000);
  const auto size = static_cast<std::uint64_t>(item.claimedSize >= 0 ? item.claimedSize
                                                                     : static_cast<std::int64_t>(item.data.size()));
  if (size < (std::uint64_t{1} << 33)) {
    PutOctal(h, 124, 11, size);
  } else {
    h[124] = '\x80';
    for (int i = 0; i < 8; ++i) h[135 - i] = static_cast<char>(size >> (8 * i));
  }
  PutOctal(h, 136, 11, 017000000000);  // 1990-12-06
  h[156] = item.type;
  if (!old)
    h.replace(257, 8,
              std::string("ustar\0"
                          "00",
                          8));
  return WithChecksum(h);
}

std::string WithChecksum(std::string header, bool signedSum) {
  header.replace(148, 8, "        ");
  int sum = 0;
  for (const char c : header) sum += signedSum ? static_cast<signed char>(c) : static_cast<unsigned char>(c);
  PutOctal(header, 148, 6, static_cast<std::uint64_t>(sum));
  header[155] = ' ';
  return header;
}

std::string TarArchive(const std::vector<TarItem>& items, bool old) {
  std::string tar;
  for (const TarItem& item : items) {
    tar += TarHeader(item, old) + item.data;
    tar.resize((tar.size() + 511) / 512 * 512, '\0');
  }
  return tar + std::string(1024, '\0');
}

}  // namespace quennet::testing
