#include "tests/support/zip_of.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>

#include "server/backup/backup_manager.h"
#include "server/backup/zip_archive.h"
#include "tests/support/temp_dir.h"

namespace trovefold::testing {

std::string zipOf(std::vector<std::pair<std::string, std::string>> const& entries)
{
    TempDir const dir;
    backup::ZipWriter writer(dir / "archive.zip", std::time(nullptr));
    for (auto const& [name, bytes] : entries)
        EXPECT_TRUE(writer.add(name, bytes).has_value()) << name;
    auto const finished = writer.finish();
    EXPECT_TRUE(finished.has_value()) << finished.error().text();
    return finished ? readTextFile(dir / "archive.zip") : std::string();
}

std::string archiveBytes(backup::ExportedBackup const& exported)
{
    std::string bytes(exported.sizes.archiveBytes, '\0');
    EXPECT_EQ(::pread(exported.archive.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return bytes;
}

} // namespace trovefold::testing
