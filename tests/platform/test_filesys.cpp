// The pure parts of the file-system controls: file masks and the mount table.

#include <QtTest>

#include "platform/filesys.h"

// Holds MaskMatches and UserMountPoints to tables of examples. Qt Test runs each _data slot first
// and then calls the slot of the same name once for each row, where QFETCH reads the columns by
// name. Both functions get their whole input as arguments, so neither test depends on the files or
// mounts of the machine.
class FileSysTest : public QObject {
    Q_OBJECT

private slots:
    void maskMatching_data();
    void maskMatching();
    void mountPoints_data();
    void mountPoints();
};

void FileSysTest::maskMatching_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches");
    // clang-format off
    QTest::newRow("*.* without dot") << "*.*" << "README" << true;
    QTest::newRow("*.* with dot") << "*.*" << "a.b" << true;
    QTest::newRow("*.* dot file name") << "*.*" << "x." << true;
    QTest::newRow("case ignored") << "*.txt" << "NOTES.TXT" << true;
    QTest::newRow("cyrillic case ignored") << "Ф*.TXT" << "файл.txt" << true;
    QTest::newRow("suffix must end") << "*.txt" << "a.txt.bak" << false;
    QTest::newRow("no prefix match") << "*.html" << "x.htm" << false;
    // The dot has to be in the name here, although *.* and notes.* above accept names that have
    // none.
    QTest::newRow("bare extension is no match") << "*.exe" << "exe" << false;
    QTest::newRow("? one char") << "?.txt" << "a.txt" << true;
    QTest::newRow("? not two") << "?.txt" << "ab.txt" << false;
    QTest::newRow("name.* without extension") << "notes.*" << "notes" << true;
    // The first star can take X and the second YbZ, passing over a later b to reach the c at the
    // end.
    QTest::newRow("stars backtrack") << "a*b*c" << "aXbYbZc" << true;
    // The c is found, but nothing in the pattern can take the Z after it.
    QTest::newRow("stars fail") << "a*b*c" << "aXbYcZ" << false;
    // clang-format on
}

void FileSysTest::maskMatching() {
    QFETCH(QString, pattern);
    QFETCH(QString, name);
    QFETCH(bool, matches);
    QCOMPARE(bytedist::MaskMatches(pattern, name), matches);
}

void FileSysTest::mountPoints_data() {
    QTest::addColumn<QByteArray>("table");
    // The expected list is sorted and exact: /home is mounted twice in the table but listed once,
    // and the escape \040 in a mount point comes back as a space. System mounts such as /proc,
    // /run and /boot/efi are left out.
    QTest::addColumn<QStringList>("drives");
    // clang-format off
    QTest::newRow("desktop and container") << QByteArray(
        "proc /proc proc rw 0 0\n"
        "sysfs /sys sysfs rw 0 0\n"
        "devtmpfs /dev devtmpfs rw 0 0\n"
        "tmpfs /dev/shm tmpfs rw 0 0\n"
        "/dev/sda2 /home ext4 rw 0 0\n"
        "overlay / overlay rw 0 0\n"
        "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "tmpfs /run/user/1000 tmpfs rw 0 0\n"
        "gvfsd-fuse /run/user/1000/gvfs fuse.gvfsd-fuse rw 0 0\n"
        "/dev/sdb1 /run/media/ann/USB\\040STICK vfat rw 0 0\n"
        "/dev/sdc1 /mnt/data ext4 rw 0 0\n"
        "/dev/vda /etc/hosts ext4 rw 0 0\n"
        "overlay /var/lib/docker/overlay2/x/merged overlay rw 0 0\n"
        "/dev/loop3 /snap/core/123 squashfs ro 0 0\n"
        "server:/export /srv/share nfs4 rw 0 0\n"
        "systemd-1 /net autofs rw 0 0\n"
        "tmpfs /tmp tmpfs rw 0 0\n"
        "/dev/sda2 /home ext4 rw 0 0\n"
        "/dev/sda1 /boot/efi vfat rw 0 0\n")
        << QStringList{"/", "/home", "/mnt/data", "/run/media/ann/USB STICK", "/srv/share", "/tmp"};
    // Even an empty table gives the root folder, so the list is not empty.
    QTest::newRow("unreadable table") << QByteArray() << QStringList{"/"};
    // clang-format on
}

void FileSysTest::mountPoints() {
    QFETCH(QByteArray, table);
    QFETCH(QStringList, drives);
    QCOMPARE(bytedist::UserMountPoints(table), drives);
}

QTEST_GUILESS_MAIN(FileSysTest)
#include "test_filesys.moc"
