/*
 * Loads a shared test library through Dll and checks symbol lookup, the text of DllException for a
 * missing symbol or library, and the file name the object keeps after close and reopen. Failures
 * arrive as heap DllException pointers that each catch block releases with destroy.
 */
#include "IoTestSupport.h"
#include "zrn/Dll.h"
#include "zrn/Exception.h"
#include <cstdlib>
#include <string>

using namespace ZRN_NS;

namespace {

// Builds the library path from the ZRN_TEST_BINARY_DIR environment variable, which the test run
// has to set.
String testLibrary()
{
    std::string p = std::string(getenv("ZRN_TEST_BINARY_DIR")) + "/bin/ZRNTestDll.so";
    return String(std::wstring(p.begin(), p.end()).c_str(), (size_t)-1);
}

TEST(Dll, LoadsAndFindsFunctionsAndData)
{
    Dll dll;
    dll.open(testLibrary(), 0);
    // The address is cast to the function type; the data symbol is read through an int pointer
    // below.
    auto answer = (int (*)())dll.getAddress("zrn_test_answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(*(int*)dll.getAddress("zrn_test_value"), 7);
}

TEST(Dll, MissingSymbolNamesLibraryAndSymbol)
{
    Dll dll;
    dll.open(testLibrary(), 0);
    try {
        dll.getAddress("zrn_no_such_symbol");
        FAIL() << "no exception";
    } catch (DllException* e) {
        String text = e->toString();
        EXPECT_TRUE(text.startsWith(testLibrary() + L"::zrn_no_such_symbol")) << text.data();
        e->destroy();
    }
}

TEST(Dll, MissingLibraryFailsWithItsName)
{
    Dll dll;
    try {
        dll.open(String(L"/nonexistent/libnothing.so", (size_t)-1), 0);
        FAIL() << "no exception";
    } catch (DllException* e) {
        EXPECT_TRUE(e->toString().startsWith(L"/nonexistent/libnothing.so")) << e->toString().data();
        e->destroy();
    }
    // A failed open leaves no file name behind.
    EXPECT_TRUE(dll.fileName().isEmpty());
}

TEST(Dll, CloseTwiceAndNameKept)
{
    Dll dll;
    dll.open(testLibrary(), 0);
    dll.close();
    dll.close();
    // Closing twice is accepted and keeps the name; a new open on the closed object replaces it.
    EXPECT_TRUE(dll.fileName() == testLibrary());
    // A new open replaces the name.
    dll.open(String(L"libc.so.6", (size_t)-1), 0);
    EXPECT_TRUE(dll.fileName() == String(L"libc.so.6", (size_t)-1));
    EXPECT_NE(dll.getAddress("strlen"), nullptr);
}

} // namespace
