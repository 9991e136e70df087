// Writes the image target's RAR seeds (no Debian tool writes RAR): a tree
// of folders in RAR 4 and RAR 5, and the image given inside each, as it
// is and, after a note, in a solid one.
//   rar_seeds IMAGE SEED_FOLDER
#include <fstream>
#include <iterator>
#include <string>

#include "support/rar_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  using quennet::testing::RarItem;
  const std::vector<RarItem> tree = {{"GAME", "", true},
                                     {"GAME/KEEN4.EXE", "some text\n"},
                                     {"GAME/DATA/LEVEL1.CK4", "some text\n"},
                                     {"Long Folder/long file name.text", "some text\n"}};
  const std::vector<RarItem> disk = {{"disk.img", image}};
  const std::vector<RarItem> noted = {{"NOTE.TXT", "some text\n"}, {"disk.img", image}};
  const std::string folder = argv[2];
  std::ofstream(folder + "/tree4.rar", std::ios::binary) << quennet::testing::Rar4Archive(tree);
  std::ofstream(folder + "/tree5.rar", std::ios::binary) << quennet::testing::Rar5Archive(tree);
  std::ofstream(folder + "/fat12-4.rar", std::ios::binary) << quennet::testing::Rar4Archive(disk);
  std::ofstream(folder + "/fat12-5.rar", std::ios::binary) << quennet::testing::Rar5Archive(disk);
  std::ofstream(folder + "/fat12-solid4.rar", std::ios::binary) << quennet::testing::Rar4Archive(noted, true);
  std::ofstream(folder + "/fat12-solid5.rar", std::ios::binary) << quennet::testing::Rar5Archive(noted, true);
  return 0;
}
