/*
 * A fake root folder holding /sys links and a mount table stands in for the machine, and
 * unidades_fijas() must pick from it the mount points of fixed disks. The devices are created
 * first, then the table that refers to them by number or by name.
 */
#include "sistema/discos/unidades.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kuvo::discos {
namespace {

namespace fs = std::filesystem;

void escribir(const fs::path& p, const std::string& texto) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << texto;
}

// A block device in the fake /sys: a whole disk, or a partition of `disco`.
void bloque(const fs::path& raiz, const std::string& numero, const std::string& nombre, bool extraible,
            const std::string& disco = "") {
    // A partition's folder sits inside its disk's, as in the real /sys. Only the disk gets a
    // "removable" file, so for a partition the answer has to come from the parent and `extraible`
    // is ignored.
    fs::path nodo = disco.empty() ? raiz / "sys/block" / nombre : raiz / "sys/block" / disco / nombre;
    fs::create_directories(nodo);
    if (disco.empty()) escribir(nodo / "removable", extraible ? "1\n" : "0\n");
    else escribir(nodo / "partition", "1\n");
    fs::create_directories(raiz / "sys/dev/block");
    fs::create_symlink(nodo, raiz / "sys/dev/block" / numero);
    fs::create_directories(raiz / "sys/class/block");
    // The link by name matters for btrfs: its mounts show 0:51, which matches no block device
    // here, so only /dev/nvme0n1 leads to the disk.
    fs::create_symlink(nodo, raiz / "sys/class/block" / nombre);
}

TEST(Unidades, SoloDiscosFijosConLaRaizPrimero) {
    std::string plantilla = (fs::temp_directory_path() / "kuvo-unidades-XXXXXX").string();
    ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
    fs::path raiz = plantilla;
    bloque(raiz, "8:0", "sda", false);
    bloque(raiz, "8:1", "sda1", false, "sda");
    bloque(raiz, "8:2", "sda2", false, "sda");
    bloque(raiz, "8:3", "sda3", false, "sda");
    // sdb is removable, which must rule out its partition sdb1, mounted at /media/ana/USB.
    bloque(raiz, "8:16", "sdb", true);
    bloque(raiz, "8:17", "sdb1", false, "sdb");
    bloque(raiz, "259:0", "nvme0n1", false);
    escribir(raiz / "proc/self/mountinfo",
             "21 27 0:20 / /proc rw - proc proc rw\n"
             "30 27 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
             "31 27 8:2 / /datos rw shared:1 - ext4 /dev/sda2 rw\n"
             "27 1 8:1 / / rw,relatime shared:2 master:3 - ext4 /dev/sda1 rw\n"
             "32 27 8:3 / /boot/efi rw - vfat /dev/sda3 rw\n"
             "33 27 8:17 / /media/ana/USB rw - vfat /dev/sdb1 rw\n"
             "34 27 0:50 / /mnt/nas rw - nfs4 srv:/x rw\n"
             "35 27 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
             "36 27 0:51 /@home /home rw - btrfs /dev/nvme0n1 rw\n"
             "37 27 0:51 /@fotos /mnt/Mis\\040fotos rw - btrfs /dev/nvme0n1 rw\n"
             "38 27 0:51 /@home /srv/home rw - btrfs /dev/nvme0n1 rw\n"
             "39 27 0:52 / /mnt/red rw - cifs //srv/x rw\n"
             "malformed line\n");
    // The root comes first though it is fourth in the table. /srv/home is left out because it
    // shows the same /@home as /home, while /@fotos on the same device stays. The escape \040 is
    // read as a space, and the malformed line is passed over.
    EXPECT_EQ(unidades_fijas(raiz), (std::vector<std::string>{"/", "/datos", "/home", "/mnt/Mis fotos"}));
    fs::remove_all(raiz);
}

TEST(Unidades, SinTablaNoHayUnidades) {
    // A mount table that cannot be read gives an empty list, not an error.
    EXPECT_TRUE(unidades_fijas("/no/existe").empty());
}

}  // namespace
}  // namespace kuvo::discos
