// The physical cores of /proc/cpuinfo listings as Linux prints them.
#include "platform/cpuinfo_cores.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace vellumo::platform {
namespace {

// One processor entry of a listing.
std::string processor(int number, std::optional<int> package, std::optional<int> core) {
  // Follows the layout of /proc/cpuinfo, tabs included. An argument without a value leaves its
  // line out altogether, which is not the same as an id of 0.
  std::string entry = "processor\t: " + std::to_string(number) + "\nvendor_id\t: GenuineIntel\n";
  if (package) {
    entry += "physical id\t: " + std::to_string(*package) + "\n";
  }
  if (core) {
    entry += "core id\t\t: " + std::to_string(*core) + "\n";
  }
  // The empty line ends the entry, so listings can be built by simply joining entries with +.
  return entry + "flags\t\t: fpu vme\n\n";
}

struct CpuinfoCase {
  const char* name;
  std::string listing;
  std::set<std::uint64_t> processors;  // those counted
  // No value means that the count cannot be told, which is kept apart from a count of zero.
  std::optional<std::uint64_t> cores;
};

void PrintTo(const CpuinfoCase& c, std::ostream* out) { *out << c.name; }

class CpuinfoCoresTest : public ::testing::TestWithParam<CpuinfoCase> {};

TEST_P(CpuinfoCoresTest, CountsDistinctCoresOfEveryPackage) {
  EXPECT_EQ(cpuinfo_core_count(GetParam().listing, GetParam().processors), GetParam().cores);
}

// A core is known by its package and core id together: two packages that both use ids 0 and 1 give
// 4 cores, not 2. Only the processors in the set count, so {0, 2}, two threads of core 0, give 1,
// while {1, 2} in the two-package listing are core 1 of package 0 and core 0 of package 1 and give
// 2. Missing package lines still allow a count, since the core ids alone tell the cores apart.
// Missing core ids, an empty listing or a set that names no listed processor give no value.
INSTANTIATE_TEST_SUITE_P(
    Listings, CpuinfoCoresTest,
    ::testing::Values(CpuinfoCase{"two_threads_per_core",
                                  processor(0, 0, 0) + processor(1, 0, 1) + processor(2, 0, 0) +
                                      processor(3, 0, 1),
                                  {0, 1, 2, 3},
                                  2},
                      CpuinfoCase{"two_packages_with_the_same_core_ids",
                                  processor(0, 0, 0) + processor(1, 0, 1) + processor(2, 1, 0) +
                                      processor(3, 1, 1),
                                  {0, 1, 2, 3},
                                  4},
                      CpuinfoCase{"only_the_threads_of_one_core",
                                  processor(0, 0, 0) + processor(1, 0, 1) + processor(2, 0, 0) +
                                      processor(3, 0, 1),
                                  {0, 2},
                                  1},
                      CpuinfoCase{"one_thread_of_each_package",
                                  processor(0, 0, 0) + processor(1, 0, 1) + processor(2, 1, 0) +
                                      processor(3, 1, 1),
                                  {1, 2},
                                  2},
                      CpuinfoCase{
                          "none_of_the_processors_listed", processor(0, 0, 0), {5}, std::nullopt},
                      CpuinfoCase{"no_package_lines",
                                  processor(0, std::nullopt, 0) + processor(1, std::nullopt, 1),
                                  {0, 1},
                                  2},
                      CpuinfoCase{"no_core_ids",
                                  processor(0, 0, std::nullopt) + processor(1, 0, std::nullopt),
                                  {0, 1},
                                  std::nullopt},
                      CpuinfoCase{"empty", "", {0}, std::nullopt}),
    [](const auto& test_param) { return std::string(test_param.param.name); });

}  // namespace
}  // namespace vellumo::platform
