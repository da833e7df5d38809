// Linked into the test programs registered with NEEDS (zrn_add_test): before the first test, the
// outside programs named in ZRN_TEST_NEEDS ("program=package,...") are looked for, and a missing one
// fails the program at once, named with its package.
#include "tests/OutsidePrograms.h"

namespace {

class Needs : public ::testing::Environment {
public:
    void SetUp() override {
        const char* needs = std::getenv("ZRN_TEST_NEEDS");
        std::vector<zrn_test::Outside> programs;
        for (std::string rest = needs ? needs : ""; !rest.empty();) {
            const size_t comma = rest.find(',');
            const std::string item = rest.substr(0, comma);
            const size_t equals = item.find('=');
            programs.push_back({item.substr(0, equals), equals == std::string::npos ? "?" : item.substr(equals + 1)});
            rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        }
        ASSERT_TRUE(zrn_test::installed(programs));
    }
};

[[maybe_unused]] ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new Needs);

}  // namespace
