// The demo bench in examples/ stays loadable: the files it names are made by the demo script,
// here stand-ins in a scratch folder.

#include "SimTestSupport.h"

namespace nimbrel::sim::test {
namespace {

TEST(DemoBench, Loads) {
    TempDir dir;
    std::filesystem::copy_file(std::filesystem::path(NIMBREL_SOURCE_DIR) / "examples" /
                                   "demo-bench.json",
                               dir / "demo-bench.json");
    std::filesystem::create_directories(dir / "flash");
    WriteBytes(dir / "flash" / "dev0.bin", std::vector<std::uint8_t>(1024, 0xFF));
    WriteBytes(dir / "flash" / "dev1.bin", std::vector<std::uint8_t>(1024, 0xFF));
    std::string error;
    auto bench = Bench::FromFile(dir / "demo-bench.json", error);
    ASSERT_NE(bench, nullptr) << error;
    std::size_t controllers = 0;
    for (const auto& d : bench->Devices()) {
        controllers += d.isController ? 1 : 0;
    }
    EXPECT_GE(controllers, 4u);
    EXPECT_LE(controllers, 6u);
    EXPECT_TRUE(bench->FindDevice("00:1f.2").has_value());
    bench->SetFileWritesEnabled(false);
}

} // namespace
} // namespace nimbrel::sim::test
