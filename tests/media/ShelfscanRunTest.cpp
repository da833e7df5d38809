// The Shelfscan program end to end: a temporary folder of generated media files with tags written
// here, read into real SQLite databases (checked with the sqlite3 shell), and the console output.
#include "TagFixtures.h"
#include "tests/ProcessList.h"
#include "tests/ProgramRun.h"
#include "tests/UnknownKeyCases.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <regex>
#include <set>
#include <thread>
#include <vector>

using namespace media_test;
using program_test::Outcome;
using program_test::runProgram;
using program_test::shellOutput;

namespace {

using program_test::has;

// The tables as the program ships them.
std::string schema()
{
    const char* source = std::getenv("ZRN_TEST_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") + "/media/schema/sqlite.sql");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ShelfscanRun : public TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        tree = dir + "/tree";
        db = dir + "/media.sqlite3";
        ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
        const std::string tables = schema();
        ASSERT_NE(tables.find("CREATE TABLE APE_ITEM"), std::string::npos);
        ASSERT_EQ(sql(tables), "");
    }

    static std::string program() { return program_test::programPath("Shelfscan"); }

    std::string connStr() const { return "DRIVER=ZRNSQLite3;DATABASE=" + db + ";PASSWORD=s3cret"; }

    // Runs the program; env entries ("NAME=value") are added to the environment.
    Outcome shelfscan(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
    {
        return runProgram(program(), args, dir, env);
    }

    // Runs a script in the sqlite3 shell on the database and returns its output.
    std::string sql(const std::string& script)
    {
        const std::string path = dir + "/script.sql";
        std::ofstream(path, std::ios::binary) << ".bail on\n.nullvalue NULL\n" << script << "\n";
        const std::string cmd = "sqlite3 -batch '" + db + "' < '" + path + "' 2>&1";
        return shellOutput(cmd);
    }

    std::string put(const std::string& relative, const Bytes& content)
    {
        const size_t slash = relative.rfind('/');
        if (slash != std::string::npos)
            mkdir((tree + "/" + relative.substr(0, slash)).c_str(), 0700);
        const std::string path = tree + "/" + relative;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // An SQLCipher file with the tables, its key zuq; its path.
    std::string cipherDatabase()
    {
        const std::string cipher = dir + "/media.sqlcipher";
        EXPECT_EQ(shellOutput("(echo \"PRAGMA key = 'zuq';\"; cat '" + std::string(std::getenv("ZRN_TEST_SOURCE_DIR")) +
                              "/media/schema/sqlite.sql') | sqlcipher -batch '" + cipher + "' 2>&1"),
                  "");
        return cipher;
    }

    // Runs the program at once over each of the folders tree/r0 ... into the database of conn; each run
    // must store all its files without a word of a lock.
    void runAtOnce(int runs, const std::string& conn, const std::vector<std::string>& env = {})
    {
        std::vector<Outcome> outcomes(runs);
        std::vector<std::thread> started;
        for (int r = 0; r < runs; ++r) {
            const std::string own = dir + "/run" + std::to_string(r);
            mkdir(own.c_str(), 0700);
            started.emplace_back([&, r, own] {
                outcomes[r] = runProgram(program(), {"-d", conn, tree + "/r" + std::to_string(r)}, own, env);
            });
        }
        for (std::thread& t : started)
            t.join();
        for (int r = 0; r < runs; ++r) {
            EXPECT_EQ(outcomes[r].code, 0) << "run " << r << "\n" << outcomes[r].err;
            EXPECT_FALSE(has(outcomes[r].err, "Not stored") || has(outcomes[r].err, "could not be") ||
                         has(outcomes[r].err, "storing stopped"))
                << outcomes[r].err;
        }
    }

    // Another program (the shell sqlite3 or sqlcipher, running `before` first) that holds the file's
    // exclusive lock while the shell command `wait` runs; returned once the lock is taken.
    std::thread holdExclusive(const std::string& shell, const std::string& file, const std::string& before,
                              const std::string& wait)
    {
        const std::string held = dir + "/held";
        unlink(held.c_str());
        std::ofstream(dir + "/hold.sql") << before << "BEGIN EXCLUSIVE;\n.shell touch '" << held << "'\n.shell "
                                         << wait << "\nCOMMIT;\n";
        std::thread holder([this, shell, file] {
            shellOutput(shell + " -batch '" + file + "' < '" + dir + "/hold.sql' > /dev/null 2>&1");
        });
        while (access(held.c_str(), F_OK) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return holder;
    }

    // The debug variant's leak report at the exit lists what is still allocated once the program has
    // released its writers and arguments and the library its drivers: after a clean run, nothing.
    static bool leakReported(const std::string& err) { return has(err, "Global memory leak!"); }

    std::string tree, db;
};

// An ID3v2.3 tag, MPEG audio, an APEv2 footer and an ID3v1 tag.
Bytes allTags()
{
    const Bytes frames =
        frame34("TIT2", lit("\x00" "Song")) +
        frame34("TXXX", lit("\x01\xff\xfe" "K\0\0\0\xff\xfe" "V\0")) +
        frame34("PRIV", lit("a\0") + Bytes(100, '\x01')) + frame34("PRIV", lit("b\0") + Bytes(101, '\x02'));
    return id3v2(3, 0, frames + Bytes(16, '\0')) + mpegFrames() +
           apeTag(apeItem("Artist", "Band") + apeItem("Year", "1999"), 2, false) +
           id3v1("Old title", "Old band", "", "1998", "c", 255);
}

// While the program runs (here held at its connection), the process list shows the database string
// with its secret masked.
TEST_F(ShelfscanRun, ProcessListShowsNoSecret)
{
    const std::string shown = program_test::commandLineWhileConnecting(
        program(), {"--database=DRIVER=ZRNPostgreSQL;USER=u;PASSWORD=sekrit;SERVER=127.0.0.1;PORT=@PORT@;DATABASE=d",
                    tree});
    ASSERT_TRUE(has(shown, "DRIVER=ZRNPostgreSQL")) << shown;
    EXPECT_FALSE(has(shown, "sekrit")) << shown;
    EXPECT_TRUE(has(shown, ";PASSWORD=***;")) << shown;
    EXPECT_TRUE(has(shown, " " + tree)) << shown;
}

// The database string's secret masked where it follows the option's name at once; the folder, an
// operand with '=' in its name, read and shown as given.
TEST_F(ShelfscanRun, ProcessListMasksTheDatabaseValueAlone)
{
    const std::string folder = tree + "/k=v";
    put("k=v/a.mp3", allTags());
    const Outcome run = shelfscan({"--verbose", "-d", connStr(), folder});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "    INSERT STOR_DIR [1001][" + folder + "/")) << run.out;
    const std::string shown = program_test::commandLineWhileConnecting(
        program(), {"-dPASSWRD=sekrit-one;PASSWORD=sekrit-two;DRIVER=ZRNPostgreSQL;USER=u;SERVER=127.0.0.1;PORT=@PORT@", folder});
    ASSERT_TRUE(has(shown, "-dPASSWRD=***;PASSWORD=***;DRIVER=ZRNPostgreSQL;USER=u;")) << shown;
    EXPECT_FALSE(has(shown, "sekrit")) << shown;
    EXPECT_TRUE(has(shown, " " + folder + " ")) << shown;
}

// Keys the driver does not take: the failed connection's message names them and shows no value;
// while the program runs (here held at its server), the process list shows none either.
TEST_F(ShelfscanRun, ValuesOfKeysTheDriverDoesNotTakeNeverShow)
{
    for (const program_test::UnknownKeyCase& c : program_test::unknownKeyCases()) {
        SCOPED_TRACE(c.connStr);
        const Outcome run = shelfscan({"-d", program_test::withPort(c.connStr, program_test::closedPort()), tree});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_FALSE(has(run.out + run.err, "CrEt")) << run.out << run.err;
        EXPECT_TRUE(has(run.err, c.shown)) << run.err;
        EXPECT_EQ(has(run.err, "(keys this driver does not take: " + c.keys + "; it takes DRIVER, "), !c.keys.empty())
            << run.err;
        if (!c.native)
            continue;
        const std::string shown = program_test::commandLineWhileConnecting(program(), {"--database=" + c.connStr, tree});
        ASSERT_TRUE(has(shown, "--database=" + c.connStr.substr(0, c.connStr.find('=') + 1))) << shown;
        EXPECT_FALSE(has(shown, "CrEt")) << shown;
        EXPECT_TRUE(has(shown, c.shown)) << shown;
    }
}

TEST_F(ShelfscanRun, TreeIntoTheDatabase)
{
    const Bytes tagged = allTags();
    // An APE header at the start and an ID3v1 tag without a title.
    const Bytes headed = apeTag(apeItem("Title", "Head"), 1, true) + mpegFrames() + id3v1("", "x", "", "", "", 1);
    put("a.wav", wav(2000));
    put("notes.txt", "plain text\n");
    put("sub/b.mp3", tagged);
    put("sub/c.MP3", headed);

    const Outcome run = shelfscan({"--verbose", "--database", connStr(), tree});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out.rfind("Start [", 0), 0u) << run.out;
    EXPECT_TRUE(has(run.out, "Database connected. [SQLite 3.")) << run.out;
    EXPECT_TRUE(has(run.out, "] Using [DRIVER=ZRNSQLite3;DATABASE=" + db + ";PASSWORD=***]\n"));
    EXPECT_TRUE(has(run.out, " --verbose=true --summary=false --database=DRIVER=ZRNSQLite3;DATABASE=" + db +
                                 ";PASSWORD=*** --dry-run=false values[{\"" + tree + "\"}]]\n"));
    EXPECT_FALSE(has(run.out + run.err, "s3cret"));
    EXPECT_TRUE(has(run.out, "DIR [" + tree + "/sub/]\nFILE[b.mp3]\n    tags[321] size[" +
                                 std::to_string(tagged.size()) + "] mtime["));
    EXPECT_TRUE(has(run.out, "\nFILE[c.MP3]\n    tags[021] size[" + std::to_string(headed.size()) + "]"));
    EXPECT_TRUE(has(run.out, "\nFILE[notes.txt]\n    tags[000] size[11] mtime["));
    EXPECT_TRUE(has(run.out, "    format[MPEG Audio] width[0] height[0] duration[0]\n"));
    EXPECT_TRUE(has(run.out, "    format[Wave] width[0] height[0] duration[2]\n"));
    EXPECT_TRUE(has(run.out, "\nID3 version[3] revision[0] flags[0] size["));
    EXPECT_TRUE(has(run.out, "\nTXXX size[11] flags[0] encoding[1] type[0] description[K] text[V]\n"));
    EXPECT_TRUE(has(run.out, "\nsize[4] flags[0] key[Artist] value[Band]\n"));
    EXPECT_TRUE(has(run.out, "\nTAG Title[Old title] Artist[Old band] Album[] Year[1998] Comment[c] Track[0] Genre[-1]\n"));
    EXPECT_TRUE(has(run.out, "    INSERT STOR_FILE [10001]["));
    EXPECT_TRUE(has(run.out, "    INSERT STOR_DIR [1001][" + tree + "/"));
    EXPECT_TRUE(has(run.out, "    INSERT ID3V2 ID3V2_FRAME[4]\n"));
    EXPECT_TRUE(has(run.out, "    INSERT APE APE_ITEM[2]\n"));
    EXPECT_TRUE(has(run.out, "    INSERT ID3V1\n"));
    EXPECT_TRUE(has(run.out, "\n" + std::string(80, '=') + "\nFinish ["));
    EXPECT_TRUE(has(run.err, "Title is NULL TAG Title[] Artist[x] Album[] Year[] Comment[] Track[0] Genre[1] [" +
                                 tree + "/sub/c.MP3]\n"))
        << run.err;
    EXPECT_FALSE(leakReported(run.err)) << run.err;

    EXPECT_EQ(sql("SELECT FILE_NM, NAME = FILE_NM, FILE_SZ, FILE_ER, MEDI_FM, MEDI_WI, MEDI_HE, MEDI_DU, USER_ID,"
                  " STOR_ID, TYPE_ID, READ_CO, FILE_MT IS NOT NULL, FILE_AT IS NOT NULL, CREA_TS = MODI_TS"
                  " FROM STOR_FILE ORDER BY NAME;"),
              "a.wav|1|32044||Wave|0|0|2|0|0|0|0|1|1|1\n"
              "b.mp3|1|" + std::to_string(tagged.size()) + "||MPEG Audio|0|0|0|0|0|0|0|1|1|1\n"
              "c.MP3|1|" + std::to_string(headed.size()) + "||MPEG Audio|0|0|0|0|0|0|0|1|1|1\n"
              "notes.txt|1|11|||0|0|0|0|0|0|0|1|1|1\n");
    EXPECT_EQ(sql("SELECT MIN(FILE_ID), MAX(FILE_ID), MIN(DIR_ID) FROM STOR_FILE;"
                  "SELECT MIN(DIR_ID) FROM STOR_DIR;"),
              "10001|10004|1001\n1001\n");
    // Each file refers to a row of its own directory (a directory listed again after a sub-folder
    // gets a new row with the same path).
    EXPECT_EQ(sql("SELECT F.FILE_NM, D.PATH FROM STOR_FILE F JOIN STOR_DIR D ON D.DIR_ID = F.DIR_ID ORDER BY 1;"),
              "a.wav|" + tree + "/\nb.mp3|" + tree + "/sub/\nc.MP3|" + tree + "/sub/\nnotes.txt|" + tree + "/\n");
    EXPECT_EQ(sql("SELECT F.FILE_NM, MEDI_NF LIKE 'General%', instr(MEDI_NF, 'Complete name') FROM STOR_FILE F"
                  " WHERE FILE_NM = 'a.wav';"),
              "a.wav|1|0\n");
    EXPECT_EQ(sql("SELECT F.FILE_NM, TITLE, ARTIST, ALBUM, YEAR_, COMMENT_, TRACK, GENRE FROM ID3V1 JOIN STOR_FILE F"
                  " USING (FILE_ID);"),
              "b.mp3|Old title|Old band|NULL|1998|c|0|-1\n");
    EXPECT_EQ(sql("SELECT F.FILE_NM, VERSION, FLAGS, SIZE_, FSBITS FROM ID3V2 JOIN STOR_FILE F USING (FILE_ID);"),
              "b.mp3|3|0|277|8\n");
    EXPECT_EQ(sql("SELECT NO_, FRAME_ID, SIZE_, FLAGS, ENCODING, TYPE_, URL, DESCRIPTION, TEXT_, length(BINARY_),"
                  " hex(substr(BINARY_, 1, 2)) FROM ID3V2_FRAME ORDER BY NO_;"),
              "1|TIT2|5|0|0|0|NULL|NULL|Song|NULL|\n"
              "2|TXXX|11|0|1|0|NULL|K|V|NULL|\n"
              "3|PRIV|102|0|0|0|a|NULL|NULL|100|0101\n"
              "4|PRIV|103|0|0|0|b|NULL|NULL|NULL|\n");
    EXPECT_EQ(sql("SELECT F.FILE_NM, VERSION, SIZE_, COUNT_, FLAGS FROM APE JOIN STOR_FILE F USING (FILE_ID)"
                  " ORDER BY 1;"),
              "b.mp3|2000|68|2|0\nc.MP3|2000|50|1|-1610612736\n");
    EXPECT_EQ(sql("SELECT F.FILE_NM, NO_, SIZE_, FLAGS, KEY_, VALUE_ FROM APE_ITEM JOIN STOR_FILE F USING (FILE_ID)"
                  " ORDER BY 1, 2;"),
              "b.mp3|1|4|0|Artist|Band\nb.mp3|2|4|0|Year|1999\nc.MP3|1|4|0|Title|Head\n");

    // A second run goes on from the highest ids in the tables.
    const Outcome again = shelfscan({"-d", connStr(), tree + "/a.wav"});
    EXPECT_TRUE(has(again.out, "    INSERT STOR_DIR [")) << again.out;
    EXPECT_EQ(sql("SELECT MAX(FILE_ID) FROM STOR_FILE; SELECT COUNT(*) FROM STOR_FILE WHERE FILE_NM = 'a.wav';"),
              "10005\n2\n");
    EXPECT_FALSE(has(again.out, "INSERT ID3V1"));  // verbose lines only with --verbose
}

TEST_F(ShelfscanRun, DatabaseFailureRollsBackOneFile)
{
    ASSERT_EQ(sql("CREATE TRIGGER NO_TBAD BEFORE INSERT ON ID3V2_FRAME WHEN NEW.FRAME_ID = 'TBAD'"
                  " BEGIN SELECT RAISE(ABORT, 'no TBAD frames'); END;"), "");
    put("bad.mp3", id3v2(3, 0, frame34("TBAD", lit("\x00" "x"))) + mpegFrames());
    put("ok.mp3", id3v2(3, 0, frame34("TIT2", lit("\x00" "fine"))) + mpegFrames());
    const Outcome run = shelfscan({"-d", connStr(), tree});
    EXPECT_EQ(run.code, 1);  // a file that was not stored fails the run, which goes on
    EXPECT_TRUE(has(run.err, "Not stored [" + tree + "/bad.mp3] ")) << run.err;
    EXPECT_TRUE(has(run.err, "SQLException")) << run.err;
    EXPECT_TRUE(has(run.err, "no TBAD frames")) << run.err;
    EXPECT_TRUE(has(run.out, "Finish ["));
    // Only the committed file is shown as stored.
    EXPECT_FALSE(has(run.out, "][bad.mp3]")) << run.out;
    EXPECT_TRUE(has(run.out, "][ok.mp3]")) << run.out;
    // The rolled-back file used its file id; the next file gets the next one.
    const bool badFirst = run.out.find("FILE[bad.mp3]") < run.out.find("FILE[ok.mp3]");
    EXPECT_EQ(sql("SELECT FILE_ID, FILE_NM FROM STOR_FILE; SELECT COUNT(*) FROM ID3V2; SELECT TEXT_ FROM ID3V2_FRAME;"),
              std::to_string(badFirst ? 10002 : 10001) + "|ok.mp3\n1\nfine\n");
}

// The first file of a folder carries the folder's row: when it is refused, the folder's next file
// writes the row, and every stored file keeps its folder.
TEST_F(ShelfscanRun, RefusedFirstFileLeavesTheFolderRowToTheNext)
{
    ASSERT_EQ(sql("CREATE TRIGGER NO_FIRST BEFORE INSERT ON ID3V2_FRAME WHEN NEW.FILE_ID = 10001"
                  " BEGIN SELECT RAISE(ABORT, 'not the first file'); END;"), "");
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "sub/d.mp3", "sub/e.mp3"})
        put(name, allTags());
    const Outcome run = shelfscan({"-d", connStr(), tree});
    EXPECT_EQ(run.code, 1);
    const size_t first = run.out.find("\nFILE[");
    ASSERT_NE(first, std::string::npos) << run.out;
    const std::string refused = run.out.substr(first + 6, run.out.find(']', first) - first - 6);
    EXPECT_TRUE(has(run.err, "Not stored [" + tree + "/" + refused + "] ")) << run.err;
    std::string expected;
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
        if (refused != name)
            expected += std::string(name) + "|" + tree + "/\n";
    expected += "d.mp3|" + tree + "/sub/\ne.mp3|" + tree + "/sub/\n";
    EXPECT_EQ(sql("SELECT F.FILE_NM, D.PATH FROM STOR_FILE F LEFT JOIN STOR_DIR D USING (DIR_ID) ORDER BY 1;"),
              expected);
    // No row of a folder is left without files, and the ids go on without a gap.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM STOR_DIR WHERE DIR_ID NOT IN (SELECT DIR_ID FROM STOR_FILE);"
                  "SELECT MIN(DIR_ID), MAX(DIR_ID) - MIN(DIR_ID) + 1 = COUNT(*) FROM STOR_DIR;"),
              "0\n1001|1\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM STOR_FILE WHERE FILE_ID = 10001;"), "0\n");
}

// Standard output and standard error in one stream: each file's failures come out next to its own
// lines, in the order of the files, whatever folders lie between them.
TEST_F(ShelfscanRun, FailuresComeOutWithTheirFiles)
{
    ASSERT_EQ(sql("CREATE TRIGGER NO_TBAD BEFORE INSERT ON ID3V2_FRAME WHEN NEW.FRAME_ID = 'TBAD'"
                  " BEGIN SELECT RAISE(ABORT, 'no TBAD frames'); END;"), "");
    const std::vector<std::string> folders = {"", "one/", "one/two/", "three/"};
    for (const std::string& folder : folders) {
        put(folder + "bad.mp3", id3v2(3, 0, frame34("TBAD", lit("\x00" "x"))) + mpegFrames());
        ASSERT_EQ(symlink("nowhere", (tree + "/" + folder + "gone.mp3").c_str()), 0);  // cannot be read
        for (const char* name : {"a.mp3", "b.wav", "c.mp3", "d.txt"})
            put(folder + name, std::string(name) == "b.wav" ? wav(500) : allTags());
    }
    const std::string merged =
        shellOutput("'" + program() + "' -d '" + connStr() + "' '" + tree + "' 2>&1");
    const std::string equal(80, '=');
    for (const std::string& folder : folders) {
        const std::string at = tree + "/" + folder;
        // The reading failure comes just before the file's lines.
        EXPECT_TRUE(has(merged, "gone.mp3\" No such file or directory (errno=2)\n" + equal + "\nDIR [" + at +
                                    "]\nFILE[gone.mp3]\n"))
            << merged;
        // The storing failure, with the file's path, comes after the file's lines and before the next
        // file's; the file is not shown as stored.
        const size_t lines = merged.find("DIR [" + at + "]\nFILE[bad.mp3]");
        ASSERT_NE(lines, std::string::npos) << merged;
        const size_t failure = merged.find("Not stored [" + at + "bad.mp3] ", lines);
        ASSERT_NE(failure, std::string::npos) << merged;
        EXPECT_LT(failure, merged.find(equal, lines)) << merged;
        EXPECT_LT(merged.find("no TBAD frames", failure), merged.find(equal, lines)) << merged;
        EXPECT_EQ(merged.find("INSERT", lines), merged.find("INSERT", failure)) << merged;
    }
    // Every file's lines stay together, and the ids follow the order of the output.
    std::vector<std::string> printed;
    for (size_t at = merged.find("\nFILE["); at != std::string::npos; at = merged.find("\nFILE[", at + 1))
        printed.push_back(merged.substr(at + 6, merged.find("]\n", at) - at - 6));
    ASSERT_EQ(printed.size(), 24u) << merged;
    std::string expected;
    for (size_t i = 0; i < printed.size(); ++i)
        if (printed[i] != "bad.mp3")
            expected += std::to_string(10001 + i) + "|" + printed[i] + "\n";
    EXPECT_EQ(sql("SELECT FILE_ID, FILE_NM FROM STOR_FILE ORDER BY FILE_ID;"), expected);
}

// A database that cannot take the files is refused before any file is read, saying what to do.
TEST_F(ShelfscanRun, DatabaseNotReady)
{
    put("a.mp3", allTags());
    ASSERT_EQ(shellOutput("sqlite3 '" + dir + "/part.sqlite3' 'CREATE TABLE STOR_DIR (x); CREATE TABLE APE (x);' 2>&1"), "");
    std::ofstream(dir + "/junk.sqlite3", std::ios::binary) << std::string(4096, 'j');
    // The tables made in a database encrypted with a key (opened here without one).
    ASSERT_EQ(shellOutput("command -v sqlcipher > /dev/null || echo 'needs sqlcipher (Debian package sqlcipher)'"), "");
    std::ofstream(dir + "/encrypt.sql") << "PRAGMA key = 'k';\n" << schema();
    ASSERT_EQ(shellOutput("sqlcipher -batch '" + dir + "/encrypted.sqlite3' < '" + dir + "/encrypt.sql' 2>&1 | grep -v '^ok$'"),
              "");
    struct Case {
        const char* file;
        std::string message;
    };
    const Case cases[] = {
        // Opening it would create an empty file.
        {"none.sqlite3", "Database connection failed. [The database file " + dir +
                             "/none.sqlite3 does not exist; Shelfscan creates no database: make it with "
                             "media/schema/sqlite.sql]\n"},
        {"part.sqlite3", "The database lacks the tables STOR_FILE, ID3V1, ID3V2, ID3V2_FRAME, APE_ITEM ["},
        // Only a table the database says does not exist is missing: other failures are told as the
        // database tells them, with no advice to load the schema.
        // (The debug variant puts where the failure was found before the database's text.)
        {"junk.sqlite3", "SQLite3: file is not a database: SELECT COUNT(*) FROM STOR_DIR WHERE 1 = 0]; nothing was read\n"},
        {"encrypted.sqlite3", "SQLite3: file is not a database: SELECT COUNT(*) FROM STOR_DIR WHERE 1 = 0]; nothing was read\n"},
    };
    for (const Case& c : cases) {
        db = dir + "/" + c.file;
        const Outcome run = shelfscan({"-d", connStr(), tree});
        EXPECT_EQ(run.code, 1) << c.file;
        EXPECT_TRUE(has(run.err, c.message)) << run.err;
        EXPECT_EQ(run.err.find(c.message), run.err.rfind(c.message)) << run.err;  // once, not for each file
        EXPECT_EQ(has(run.err, "lacks the tables"), has(c.message, "lacks the tables")) << run.err;
        EXPECT_EQ(has(run.err, "The tables could not be read ["), has(c.message, "nothing was read")) << run.err;
        EXPECT_FALSE(has(run.out, "FILE[")) << run.out;
        EXPECT_TRUE(has(run.out, "Finish ["));
    }
    db = dir + "/part.sqlite3";
    EXPECT_TRUE(has(shelfscan({"-d", connStr(), tree}).err,
                    "]: load media/schema/sqlite.sql into it first (installed as share/zrn/shelfscan/sqlite.sql); "
                    "nothing was read\n"));
    EXPECT_NE(access((dir + "/none.sqlite3").c_str(), F_OK), 0);
    // The plug-in opens a braced name as written: that file must exist, though the one without
    // braces does; none is made.
    db = "{part.sqlite3}";
    const Outcome braced = shelfscan({"-d", connStr(), tree});
    EXPECT_EQ(braced.code, 1);
    EXPECT_TRUE(has(braced.err, "[The database file {part.sqlite3} does not exist; Shelfscan creates no database"))
        << braced.err;
    EXPECT_NE(access((dir + "/{part.sqlite3}").c_str(), F_OK), 0);
    // Named through an SQLite ODBC driver, the file is still an SQLite database with its schema file.
    const Outcome odbc = shelfscan({"-d", "DRIVER={SQLite3};Database=" + dir + "/none.sqlite3", tree});
    EXPECT_EQ(odbc.code, 1);
    EXPECT_TRUE(has(odbc.err, "/none.sqlite3 does not exist; Shelfscan creates no database: make it with "
                              "media/schema/sqlite.sql]\n"))
        << odbc.err;
    EXPECT_NE(access((dir + "/none.sqlite3").c_str(), F_OK), 0);
    // Tables missing in a file opened through it are told so too (SQLite's code as the native one).
    const Outcome odbcPart = shelfscan({"-d", "DRIVER=ZRNODBC;DRIVER={SQLite3};Database=" + dir + "/part.sqlite3", tree});
    EXPECT_EQ(odbcPart.code, 1);
    EXPECT_TRUE(has(odbcPart.err, "The database lacks the tables STOR_FILE, ID3V1, ID3V2, ID3V2_FRAME, APE_ITEM [") &&
                has(odbcPart.err, "]: load media/schema/sqlite.sql into it first"))
        << odbcPart.err;
}

// Tables that can be read but not written are refused by the start check, which writes a row of each
// and rolls it back, naming the table and what to change; a database in a folder closed to the user is
// said to be out of reach, with the system's reason, not to be missing. Nothing is read or stored.
TEST_F(ShelfscanRun, DatabaseThatCannotBeWrittenOrReached)
{
    put("a.mp3", allTags());
    // (A folder the user writes in holds the table missing a column: SQLite writes its journal there.)
    const std::string open = dir + "/open", column = open + "/column.sqlite3", readOnly = dir + "/readonly.sqlite3";
    const std::string closed = dir + "/closed", hidden = closed + "/media.sqlite3";
    // A file in write-ahead logging, writable, in a folder that is not: its index cannot be made.
    const std::string shut = dir + "/shut", logged = shut + "/media.sqlite3";
    ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(shut.c_str(), 0755), 0);
    for (const std::string& copy : {column, readOnly, hidden, logged})
        std::filesystem::copy_file(db, copy);
    db = logged;
    ASSERT_EQ(sql("PRAGMA journal_mode = WAL;"), "wal\n");
    db = column;
    ASSERT_EQ(sql("ALTER TABLE ID3V2_FRAME DROP COLUMN BINARY_;"), "");
    // Root writes and enters every file and folder: the program then runs as nobody, from a copy in the
    // test's folder.
    std::vector<std::string> as{program()};
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "runs as root without setpriv to drop it";
        as = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
              program_test::programForOtherUser("Shelfscan", {"libZRNCore", "ZRNSQLite3", "ZRNODBC"}, dir)};
        for (const std::string& path : {tree, tree + "/a.mp3"})
            ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    ASSERT_EQ(chmod(column.c_str(), 0666), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(chmod(closed.c_str(), 0), 0);
    ASSERT_EQ(chmod(logged.c_str(), 0666), 0);
    ASSERT_EQ(chmod(shut.c_str(), 0555), 0);
    const std::string writable = "]: make the database file writable for this user, and its folder (SQLite writes "
                                 "its journal there); nothing was read\n";
    const struct {
        std::string conn, first, then;
    } cases[] = {
        {"DRIVER=ZRNSQLite3;DATABASE=" + readOnly, "The table STOR_DIR cannot be written [",
         "SQLite3: attempt to write a readonly database: INSERT INTO STOR_DIR (DIR_ID, PATH, CREA_TS, MODI_TS)\nVALUES "
         "(:DIR_ID, :PATH, :CREA_TS, :MODI_TS)" + writable},
        {"DRIVER=ZRNSQLite3;URI=file:" + db + "?mode=ro", "The table STOR_DIR cannot be written [", writable},
        {"DRIVER=ZRNSQLite3;DATABASE=" + column, "The table ID3V2_FRAME cannot be written [",
         "SQLite3: table ID3V2_FRAME has no column named BINARY_: INSERT INTO ID3V2_FRAME (FILE_ID, NO_, FRAME_ID, SIZE_, "
         "FLAGS, ENCODING, TYPE_, URL, DESCRIPTION, TEXT_, BINARY_)\nVALUES (:FILE_ID, :NO_, :FRAME_ID, :SIZE_, :FLAGS, "
         ":ENCODING, :TYPE_, :URL, :DESCRIPTION, :TEXT_, :BINARY_)]: a column is missing: make the table again from media/schema/sqlite.sql (installed as "
         "share/zrn/shelfscan/sqlite.sql); nothing was read\n"},
        {"DRIVER=ZRNSQLite3;DATABASE=" + logged, "The tables could not be read [",
         "SQLite3: attempt to write a readonly database: SELECT COUNT(*) FROM STOR_DIR WHERE 1 = 0" + writable},
        // Through the SQLite ODBC driver, which gives SQLite's code as the native one.
        {"DRIVER={SQLite3};Database=" + readOnly, "The table STOR_DIR cannot be written [", writable},
        {"DRIVER=ZRNODBC;DRIVER={SQLite3};Database=" + column, "The table ID3V2_FRAME cannot be written [",
         "]: a column is missing: make the table again from media/schema/sqlite.sql (installed as "
         "share/zrn/shelfscan/sqlite.sql); nothing was read\n"},
        {"DRIVER=ZRNSQLite3;DATABASE=" + hidden,
         "Database connection failed. [The database file " + hidden + " cannot be opened: Permission denied (errno=13)]\n",
         ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args(as.begin() + 1, as.end());
        args.insert(args.end(), {"-d", c.conn, tree});
        const Outcome run = runProgram(as[0], args, dir, {});
        EXPECT_EQ(run.code, 1) << c.conn;
        const size_t first = run.err.find(c.first);
        EXPECT_NE(first, std::string::npos) << run.err;
        EXPECT_EQ(first, run.err.rfind(c.first)) << run.err;
        EXPECT_TRUE(has(run.err.substr(first == std::string::npos ? 0 : first), c.then)) << run.err;
        EXPECT_FALSE(has(run.err, "does not exist") || has(run.err, "lacks the tables")) << run.err;
        EXPECT_FALSE(has(run.out, "FILE[")) << run.out;
        EXPECT_TRUE(has(run.out, "Finish [")) << run.out;
    }
    ASSERT_EQ(chmod(closed.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shut.c_str(), 0755), 0);
    for (const std::string& file : {column, readOnly, hidden, logged}) {
        db = file;
        EXPECT_EQ(sql("SELECT COUNT(*) FROM STOR_DIR; SELECT COUNT(*) FROM STOR_FILE;"), "0\n0\n") << file;
    }
}

// A lock another program holds when the run starts (BEGIN EXCLUSIVE: readers are shut out too), on an
// SQLite file and on an SQLCipher file, whose open reads the file to check the key: let go within the
// waits, it is waited out and every file stored; held past five whole waits with nothing committed, the
// run says that the tables could not be read for it, and reads nothing.
TEST_F(ShelfscanRun, HeldLockIsWaitedFor)
{
    for (const char* name : {"a.mp3", "b.mp3", "sub/c.mp3"})
        put(name, allTags());
    const std::string cipher = cipherDatabase();
    const struct {
        const char* name;
        const char* shell;
        std::string file, key;
        std::string waitedOut, heldThrough;  // the connection strings of the two runs
        const char* letGo;                   // how long the first lock is held
        const char* said;                    // the complaint of the read that met the lock last
    } cases[] = {
        {"SQLite", "sqlite3", db, "", connStr(), connStr() + ";BUSY_TIMEOUT=0", "sleep 1", "database is locked: SELECT "},
        // Held for three of the open's waits; the open's complaint names no statement.
        {"SQLCipher", "sqlcipher", cipher, "PRAGMA key = 'zuq';\n",
         "DRIVER=ZRNSQLCipher;DATABASE=" + cipher + ";KEY=zuq;BUSY_TIMEOUT=200",
         "DRIVER=ZRNSQLCipher;DATABASE=" + cipher + ";KEY=zuq;BUSY_TIMEOUT=200", "sleep 0.6", "database is locked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string release = dir + "/release";
        unlink(release.c_str());
        const auto count = [&] {
            std::ofstream(dir + "/count.sql") << c.key << "SELECT COUNT(*) FROM STOR_FILE; SELECT COUNT(*) FROM ID3V2_FRAME;\n";
            return shellOutput(std::string(c.shell) + " -batch '" + c.file + "' < '" + dir + "/count.sql' 2>&1");
        };
        std::thread holder = holdExclusive(c.shell, c.file, c.key, c.letGo);
        const Outcome run = shelfscan({"-d", c.waitedOut, tree});
        holder.join();
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_FALSE(has(run.err, "could not be read") || has(run.err, "Exception") || leakReported(run.err)) << run.err;
        EXPECT_TRUE(has(run.out, "Database connected. [")) << run.out;
        EXPECT_EQ(count(), "3\n12\n");

        // Held until the run has ended, however long its tries take.
        holder = holdExclusive(c.shell, c.file, c.key, "while [ ! -e '" + release + "' ]; do sleep 0.05; done");
        const Outcome busy = shelfscan({"-d", c.heldThrough, tree});
        std::ofstream{release};
        holder.join();
        EXPECT_EQ(busy.code, 1);
        EXPECT_TRUE(has(busy.err, "The tables could not be read: another connection holds the database [")) << busy.err;
        EXPECT_TRUE(has(busy.err, c.said)) << busy.err;
        EXPECT_TRUE(has(busy.err, "]; nothing was read\n")) << busy.err;
        EXPECT_FALSE(has(busy.err, "lacks the tables") || has(busy.err, "zuq")) << busy.err;
        EXPECT_FALSE(has(busy.out, "FILE[")) << busy.out;
        EXPECT_TRUE(has(busy.out, "Finish [")) << busy.out;
        EXPECT_EQ(count(), "3\n12\n");
    }
}

// A lock another program holds past the wait: each file that meets it is rolled back and stored again
// once the lock goes, and the run stores every file. The holder takes the lock before the run starts
// (the start check reads through it, and its write, meeting it, is left to the storing) and lets it go when the test tells it to: once the run has said, after
// its first whole wait, that it waits for the lock; it waits four times as long again before it gives up.
TEST_F(ShelfscanRun, LockHeldPastTheWaitIsMetAgain)
{
    for (int i = 0; i < 12; ++i)
        put("d" + std::to_string(i % 3) + "/" + std::to_string(i) + ".wav", wav(100));
    const std::string held = dir + "/held";
    FILE* holder = popen(("sqlite3 -batch '" + db + "' > /dev/null 2>&1").c_str(), "w");
    ASSERT_NE(holder, nullptr);
    fprintf(holder, "BEGIN IMMEDIATE;\nINSERT INTO STOR_DIR VALUES (1, 'held', NULL, NULL);\n.shell touch '%s'\n",
            held.c_str());
    fflush(holder);
    while (access(held.c_str(), F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string out = dir + "/run.out";
    std::string code;
    std::thread run([&] {
        code = shellOutput("'" + program() + "' -d '" + connStr() + ";BUSY_TIMEOUT=500' '" + tree + "' > '" + out +
                           "' 2> '" + dir + "/run.err'; echo $?");
    });
    const std::string waiting = "Another connection holds the database [";
    while (!has(program_test::readFile(dir + "/run.err"), waiting) && !has(program_test::readFile(out), "Finish ["))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fprintf(holder, "ROLLBACK;\n");
    pclose(holder);
    run.join();
    const std::string err = program_test::readFile(dir + "/run.err");
    EXPECT_EQ(code, "0\n") << err;
    EXPECT_FALSE(has(err, "Not stored") || has(err, "could not be written") || has(err, "Exception")) << err;
    EXPECT_TRUE(has(err, "]: the run waits for it at most 4 more times, for all files together, then stops storing\n"))
        << err;
    EXPECT_EQ(err.find(waiting), err.rfind(waiting)) << err;
    EXPECT_EQ(sql("SELECT COUNT(*), COUNT(DISTINCT FILE_NM) FROM STOR_FILE; SELECT COUNT(*) FROM STOR_DIR;"),
              "12|12\n3\n");
}

// A lock another program holds through the whole run, met by the first file stored (the start check
// reads through it; its write meets it and is left to the storing): the run says once what is held and what it does, waits for it five times for all its
// files together, then stores nothing more and says how many files were and were not stored. No later
// file waits on its own, and none is read.
TEST_F(ShelfscanRun, LockHeldThroughTheRunStopsStoringOnce)
{
    const int files = 12;
    for (int i = 0; i < files; ++i)
        put("d" + std::to_string(i % 3) + "/" + std::to_string(i) + ".wav", wav(100));
    struct Case {
        const char* name;
        const char* holds;  // what the holder runs before it waits
    } cases[] = {
        // A write transaction: readers go on, writers wait.
        {"rollback journal", "BEGIN IMMEDIATE;\nINSERT INTO STOR_DIR VALUES (1, 'held', NULL, NULL);\n"},
        // The same in write-ahead logging, where the writers' lock is another one.
        {"write-ahead log", "PRAGMA journal_mode = WAL;\nBEGIN IMMEDIATE;\nINSERT INTO STOR_DIR VALUES (1, 'held', NULL, NULL);\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string held = dir + "/held", release = dir + "/release";
        unlink(held.c_str());
        unlink(release.c_str());
        std::ofstream(dir + "/hold.sql") << c.holds << ".shell touch '" << held << "'\n.shell while [ ! -e '"
                                         << release << "' ]; do sleep 0.05; done\nROLLBACK;\n";
        std::thread holder([this] { shellOutput("sqlite3 -batch '" + db + "' < '" + dir + "/hold.sql' > /dev/null 2>&1"); });
        while (access(held.c_str(), F_OK) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const Outcome run = shelfscan({"-d", connStr() + ";BUSY_TIMEOUT=100", tree});
        std::ofstream{release};
        holder.join();
        EXPECT_EQ(run.code, 1) << run.err;
        // Said three times: at the first wait, for the file that met the fifth, and when storing stops.
        const std::string said = "SQLite3: database is locked: INSERT INTO STOR_DIR ";
        const std::string waiting = "Another connection holds the database [";
        EXPECT_TRUE(has(run.err, waiting)) << run.err;
        EXPECT_EQ(run.err.find(waiting), run.err.rfind(waiting)) << run.err;
        size_t told = 0;
        for (size_t at = run.err.find(said); at != std::string::npos; at = run.err.find(said, at + 1))
            ++told;
        EXPECT_EQ(told, 3u) << run.err;
        EXPECT_TRUE(has(run.err, "]: the run waits for it at most 4 more times, for all files together, then stops "
                                 "storing\n"))
            << run.err;
        const size_t notStored = run.err.find("Not stored [");
        ASSERT_NE(notStored, std::string::npos) << run.err;
        EXPECT_EQ(notStored, run.err.rfind("Not stored [")) << run.err;
        EXPECT_TRUE(has(run.err, "The tables could not be written: another connection holds the database ["))
            << run.err;
        EXPECT_TRUE(has(run.err, "]; storing stopped after 5 waits for it, for all files together; 0 files were stored, "
                                 "each whole; " + std::to_string(files) + " not stored\n"))
            << run.err;
        EXPECT_FALSE(has(run.err, "lacks the tables")) << run.err;
        size_t read = 0;
        for (size_t at = run.out.find("\nFILE["); at != std::string::npos; at = run.out.find("\nFILE[", at + 1))
            ++read;
        EXPECT_EQ(read, 1u) << run.out;
        EXPECT_TRUE(has(run.out, "Finish ["));
        EXPECT_EQ(sql("SELECT COUNT(*) FROM STOR_FILE; SELECT COUNT(*) FROM STOR_DIR;"), "0\n0\n");
    }
    // Once the lock is gone, a run stores every file.
    const Outcome unheld = shelfscan({"-d", connStr() + ";BUSY_TIMEOUT=100", tree});
    EXPECT_EQ(unheld.code, 0) << unheld.err;
    EXPECT_EQ(sql("SELECT COUNT(*) FROM STOR_FILE;"), std::to_string(files) + "\n");
}

// An exclusive lock another program takes on the SQLite file after the run has begun to store
// (its exclusive locking mode: readers are shut out too, the ids' read included): the run says so
// once, waits for it five times for all its files together, then stops storing; every file is
// counted, stored whole or not stored.
TEST_F(ShelfscanRun, ExclusiveLockTakenMidRunStopsStoringOnce)
{
    const int files = 300;
    for (int i = 0; i < files; ++i)
        put("d" + std::to_string(i % 3) + "/" + std::to_string(i) + ".wav", wav(100));
    const std::string out = dir + "/run.out", held = dir + "/held";
    std::string code;
    std::thread run([&] {
        code = shellOutput("'" + program() + "' -d '" + connStr() + ";BUSY_TIMEOUT=100' '" + tree + "' > '" + out +
                           "' 2> '" + dir + "/run.err'; echo $?");
    });
    while (!has(program_test::readFile(out), "INSERT STOR_FILE"))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    FILE* holder = popen(("sqlite3 -batch '" + db + "' > /dev/null 2>&1").c_str(), "w");
    ASSERT_NE(holder, nullptr);
    fprintf(holder, ".timeout 10000\nPRAGMA locking_mode = EXCLUSIVE;\nBEGIN EXCLUSIVE;\nCREATE TABLE HELD (X);\nDROP TABLE HELD;\n"
                    "COMMIT;\nSELECT COUNT(*) FROM STOR_DIR;\n.shell touch '%s'\n", held.c_str());
    fflush(holder);
    run.join();
    pclose(holder);
    const std::string err = program_test::readFile(dir + "/run.err");
    ASSERT_TRUE(access(held.c_str(), F_OK) == 0) << "the run ended before the lock was taken\n" << err;
    EXPECT_EQ(code, "1\n") << err;
    const std::string waiting = "Another connection holds the database [";
    EXPECT_TRUE(has(err, waiting)) << err;
    EXPECT_EQ(err.find(waiting), err.rfind(waiting)) << err;
    const int stored = std::stoi(sql("SELECT COUNT(*) FROM STOR_FILE;"));
    EXPECT_TRUE(has(err, "; " + std::to_string(stored) + (stored == 1 ? " file was" : " files were") +
                             " stored, each whole; " + std::to_string(files - stored) + " not stored"))
        << err;
    // No file stored twice.
    EXPECT_EQ(sql("SELECT COUNT(*) - COUNT(DISTINCT DIR_ID || '/' || FILE_NM) FROM STOR_FILE;"), "0\n");
}

// The database file moved, replaced (another database renamed over its name) or removed while the run
// stores, in either journal mode: the run sees it before a file's first write and before its commit,
// stops storing, and says what happened and where the files it stored went: into the file it opened,
// wherever that is now, whole (in write-ahead logging too: nothing of them stays in a log beside the
// name). The database renamed over the name keeps its rows as they were.
TEST_F(ShelfscanRun, DatabaseMovedMidRunStopsStoringAndSaysWhereTheFilesWent)
{
    const int files = 300;
    for (int i = 0; i < files; ++i)
        put("d" + std::to_string(i % 3) + "/" + std::to_string(i) + ".wav", wav(100));
    const std::string moved = dir + "/moved.sqlite3", other = dir + "/other.sqlite3";
    enum Action { replace, move, remove };
    for (const char* journal : {"DELETE", "WAL"}) {
        for (const Action action : {replace, move, remove}) {
            SCOPED_TRACE(std::string(journal) + (action == replace ? " replaced" : action == move ? " moved" : " removed"));
            for (const std::string& f : {db, db + "-wal", db + "-shm", db + "-journal", moved, other})
                unlink(f.c_str());
            // A file's rows take a while, so that the name mostly changes while they are written: the
            // check before the commit sees it.
            ASSERT_EQ(sql(schema() + "PRAGMA journal_mode = " + journal + ";\n" +
                          "CREATE TRIGGER slowly AFTER INSERT ON STOR_FILE BEGIN SELECT count(*) FROM (WITH RECURSIVE"
                          " c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 30000) SELECT x FROM c); END;"),
                      std::string(journal == std::string("WAL") ? "wal" : "delete") + "\n");
            // Another catalogue, 100 folders in it, in rollback-journal mode.
            std::filesystem::copy_file(db, other);
            ASSERT_EQ(shellOutput("sqlite3 -batch '" + other + "' 'PRAGMA journal_mode = DELETE; WITH RECURSIVE n(i) AS "
                                  "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) INSERT INTO STOR_DIR "
                                  "SELECT i, i, NULL, NULL FROM n;' 2>&1"),
                      "delete\n");
            const std::string out = dir + "/run.out";
            unlink(out.c_str());
            std::string code;
            std::thread run([&] {
                code = shellOutput("'" + program() + "' -d '" + connStr() + "' '" + tree + "' > '" + out + "' 2> '" +
                                   dir + "/run.err'; echo $?");
            });
            while (!has(program_test::readFile(out), "INSERT STOR_FILE"))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (action == replace)
                ASSERT_EQ(rename(other.c_str(), db.c_str()), 0);
            else if (action == move)
                ASSERT_EQ(rename(db.c_str(), moved.c_str()), 0);
            else
                ASSERT_EQ(unlink(db.c_str()), 0);
            run.join();
            const std::string err = program_test::readFile(dir + "/run.err");
            EXPECT_EQ(code, "1\n") << err;
            // (A file's lines are printed once its rows are committed.)
            const std::string printed = program_test::readFile(out);
            int stored = 0;
            for (size_t at = printed.find("INSERT STOR_FILE"); at != std::string::npos;
                 at = printed.find("INSERT STOR_FILE", at + 1))
                ++stored;
            ASSERT_LT(stored, files) << "the run ended before the file was " << (action == move ? "moved" : "replaced");
            const std::string where = action == move ? "the file opened at the start, now named " + moved
                                                     : std::string("the file opened at the start, which no name reaches any more");
            EXPECT_TRUE(has(err, "Storing stopped: the database file " + db +
                                     (action == replace ? " was replaced by another file" : " was moved or removed") +
                                     " while the run stored; " + std::to_string(stored) +
                                     (stored == 1 ? " file was" : " files were") + " stored, each whole, into " + where +
                                     "; " + std::to_string(files - stored) + " not stored\n"))
                << err;
            EXPECT_FALSE(has(err, "Storing stopped after")) << err;
            if (action == move) {
                EXPECT_EQ(shellOutput("sqlite3 -batch '" + moved + "' 'PRAGMA integrity_check; SELECT COUNT(*), COUNT(DISTINCT "
                                      "FILE_NM) FROM STOR_FILE;' 2>&1"),
                          "ok\n" + std::to_string(stored) + "|" + std::to_string(stored) + "\n")
                    << err;
            }
            if (action == replace) {
                EXPECT_EQ(sql("PRAGMA integrity_check; SELECT COUNT(*) FROM STOR_DIR; SELECT COUNT(*) FROM STOR_FILE;"),
                          "ok\n100\n0\n");
            }
        }
    }
}

// The database file made read-only (chmod 444) while the run stores: the run writes on through the
// descriptor it opened, as POSIX allows, and stores every file, in either journal mode.
TEST_F(ShelfscanRun, DatabaseMadeReadOnlyMidRunIsWrittenOn)
{
    const int files = 200;
    for (int i = 0; i < files; ++i)
        put(std::to_string(i) + ".wav", wav(100));
    for (const char* journal : {"DELETE", "WAL"}) {
        SCOPED_TRACE(journal);
        ASSERT_EQ(sql(std::string("PRAGMA journal_mode = ") + journal + ";\nDELETE FROM STOR_FILE; DELETE FROM STOR_DIR;"),
                  std::string(journal == std::string("WAL") ? "wal" : "delete") + "\n");
        const std::string out = dir + "/run.out";
        unlink(out.c_str());
        std::string code;
        std::thread run([&] {
            code = shellOutput("'" + program() + "' -d '" + connStr() + "' '" + tree + "' > '" + out + "' 2> '" + dir +
                               "/run.err'; echo $?");
        });
        while (!has(program_test::readFile(out), "INSERT STOR_FILE"))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(chmod(db.c_str(), 0444), 0);
        run.join();
        const std::string err = program_test::readFile(dir + "/run.err");
        EXPECT_EQ(code, "0\n") << err;
        EXPECT_FALSE(has(err, "Not stored") || has(err, "Storing stopped")) << err;
        ASSERT_EQ(chmod(db.c_str(), 0644), 0);
        EXPECT_EQ(sql("SELECT COUNT(*) FROM STOR_FILE;"), std::to_string(files) + "\n");
    }
}

// Runs started together into one database, twice as many as cores and more, beside busy loops on every
// core: each meets the others' locks (a writer in its transaction; a reader shut out while another
// commits), often for a whole wait when the waits are short, and none of that is a lock held through
// the run, as the database shows the others' commits meanwhile. Every run stores every file of its
// own, each once, and none stops storing or refuses to start, in either journal mode, with the default
// wait and with one of 300 ms, and into an SQLCipher file, whose open reads it. (A wait may still pass
// with nothing committed while the run that holds the lock waits for a core: the run says that it
// waits, and goes on.)
TEST_F(ShelfscanRun, RunsAtOnceAreNoHeldLock)
{
    const int cores = (int)std::max(2u, std::thread::hardware_concurrency());
    const int runs = 2 * cores + 2, files = 10;
    for (int r = 0; r < runs; ++r)
        for (int i = 0; i < files; ++i)
            put("r" + std::to_string(r) + "/" + std::to_string(i) + ".wav", wav(10));
    std::atomic<bool> loaded{true};
    std::vector<std::thread> load;
    for (int c = 0; c < 4 * cores; ++c)
        load.emplace_back([&loaded] {
            volatile unsigned spin = 0;
            while (loaded.load(std::memory_order_relaxed))
                spin = spin + 1;
        });
    // An SQLCipher file too, whose open reads it to check the key.
    const std::string cipher = cipherDatabase();
    const auto cipherSql = [&](const std::string& script) {
        std::ofstream(dir + "/cipher.sql") << "PRAGMA key = 'zuq';\n" << script << "\n";
        return shellOutput("sqlcipher -batch '" + cipher + "' < '" + dir + "/cipher.sql' 2>&1");
    };
    const struct {
        const char* journal;
        const char* wait;
        bool cipher;
    } cases[] = {{"DELETE", "", false}, {"DELETE", ";BUSY_TIMEOUT=300", false}, {"WAL", "", false},
                 {"WAL", ";BUSY_TIMEOUT=300", false}, {"DELETE", "", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.journal) + c.wait + (c.cipher ? " SQLCipher" : ""));
        const auto tables = [&](const std::string& script) { return c.cipher ? cipherSql(script) : sql(script); };
        ASSERT_EQ(tables(std::string("PRAGMA journal_mode = ") + c.journal + ";\nDELETE FROM STOR_FILE; DELETE FROM STOR_DIR;"),
                  std::string(c.journal == std::string("WAL") ? "wal" : "delete") + "\n");
        const std::string conn = c.cipher ? "DRIVER=ZRNSQLCipher;DATABASE=" + cipher + ";KEY=zuq" + c.wait : connStr() + c.wait;
        runAtOnce(runs, conn);
        const std::string stored = std::to_string(runs * files);
        EXPECT_EQ(tables("SELECT COUNT(*), COUNT(DISTINCT DIR_ID || '/' || FILE_NM) FROM STOR_FILE; "
                         "SELECT COUNT(*), COUNT(DISTINCT PATH) FROM STOR_DIR;"),
                  stored + "|" + stored + "\n" + std::to_string(runs) + "|" + std::to_string(runs) + "\n");
    }
    loaded = false;
    for (std::thread& t : load)
        t.join();
}

// Runs at once while every sync takes 250 ms (a loaded disk): a commit holds the lock through four
// syncs, a second in all, longer than five waits of 150 ms, while the headers of the database and of
// the log's index stay; the journal or the log it writes before and between its syncs (two at the most)
// shows it moving, so none of those waits is a held lock, the read of the ids included. Every file is
// stored, in either journal mode.
TEST_F(ShelfscanRun, CommitsSlowToSyncAreNoHeldLock)
{
    const int runs = 3, files = 2;
    for (int r = 0; r < runs; ++r)
        for (int i = 0; i < files; ++i)
            put("r" + std::to_string(r) + "/" + std::to_string(i) + ".wav", wav(10));
    const char* bin = std::getenv("ZRN_TEST_BINARY_DIR");
    const char* preloaded = std::getenv("LD_PRELOAD");
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // Before what the suite preloads (eatmydata, whose syncs do nothing).
    const std::vector<std::string> env{
        "LD_PRELOAD=" + std::string(bin ? bin : ".") + "/bin/ZrnSlowSync.so" + (preloaded ? std::string(":") + preloaded : ""),
        "ZRN_TEST_SYNC_MS=250", "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"};
    for (const char* journal : {"DELETE", "WAL"}) {
        SCOPED_TRACE(journal);
        ASSERT_EQ(sql(std::string("PRAGMA journal_mode = ") + journal + ";\nDELETE FROM STOR_FILE; DELETE FROM STOR_DIR;"),
                  std::string(journal == std::string("WAL") ? "wal" : "delete") + "\n");
        runAtOnce(runs, connStr() + ";BUSY_TIMEOUT=150", env);
        EXPECT_EQ(sql("SELECT COUNT(*) FROM STOR_FILE;"), std::to_string(runs * files) + "\n");
    }
}

// Another program that keeps taking the write lock and committing (every 100 ms, twice in each of the
// run's waits of 200 ms, letting it go only for an instant): the waits count for none, as the database
// shows a commit in each, so the run never stops storing and every file is stored. The commits are seen
// in the files however the database is named and kept: a rollback journal, write-ahead logging
// through a link to the file, an SQLite ODBC driver named beside DRIVER=ZRNODBC.
TEST_F(ShelfscanRun, CommitsOfAnotherProgramAreNoHeldLock)
{
    const int files = 8;
    for (int i = 0; i < files; ++i)
        put(std::to_string(i) + ".wav", wav(10));
    const std::string link = dir + "/link.sqlite3";
    ASSERT_EQ(symlink(db.c_str(), link.c_str()), 0);
    const struct {
        const char* journal;
        std::string conn;
    } cases[] = {
        {"DELETE", "DRIVER=ZRNSQLite3;BUSY_TIMEOUT=200;DATABASE=" + db},
        {"WAL", "DRIVER=ZRNSQLite3;BUSY_TIMEOUT=200;DATABASE=" + link},
        {"DELETE", "DRIVER=ZRNODBC;DRIVER={SQLite3};Timeout=200;Database=" + db},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conn);
        ASSERT_EQ(sql(std::string("PRAGMA journal_mode = ") + c.journal + "; DELETE FROM STOR_FILE; DELETE FROM STOR_DIR;"),
                  std::string(c.journal == std::string("WAL") ? "wal" : "delete") + "\n");
        FILE* holder = popen(("sqlite3 -batch '" + db + "' > /dev/null 2>&1").c_str(), "w");
        ASSERT_NE(holder, nullptr);
        fprintf(holder, ".timeout 20000\nCREATE TABLE IF NOT EXISTS CHURN (X);\nBEGIN IMMEDIATE;\nINSERT INTO CHURN VALUES (0);\n");
        fflush(holder);
        std::atomic<bool> done{false};
        std::thread churn([&] {
            for (int n = 1; !done; ++n) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                fprintf(holder, "COMMIT; BEGIN IMMEDIATE; INSERT INTO CHURN VALUES (%d);\n", n);
                fflush(holder);
            }
            fprintf(holder, "COMMIT;\n");
            fflush(holder);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Held for two seconds of the run.
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            done = true;
        });
        const Outcome run = shelfscan({"-d", c.conn, tree});
        release.join();
        churn.join();
        pclose(holder);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_FALSE(has(run.err, "Not stored") || has(run.err, "could not be") || has(run.err, "storing stopped"))
            << run.err;
        EXPECT_EQ(sql("SELECT COUNT(*) FROM STOR_FILE; SELECT COUNT(*) > 1 FROM CHURN;"), std::to_string(files) + "\n1\n");
    }
}

// A CHECK of the user's that the start check's row fails (ids -1) says nothing of the files' rows:
// the run goes on and stores them.
TEST_F(ShelfscanRun, CheckOnTheStartCheckRowIsLeftToStoring)
{
    put("a.mp3", allTags());
    put("b.wav", wav(10));
    std::string tables = schema();
    const std::string key = "DIR_ID   INTEGER NOT NULL PRIMARY KEY,";
    ASSERT_NE(tables.find(key), std::string::npos);
    tables.replace(tables.find(key), key.size(), "DIR_ID INTEGER NOT NULL PRIMARY KEY CHECK (DIR_ID > 0),");
    ASSERT_EQ(unlink(db.c_str()), 0);
    ASSERT_EQ(sql(tables), "");
    const Outcome run = shelfscan({"-d", connStr(), tree});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_FALSE(has(run.err, "cannot be written") || has(run.err, "Not stored")) << run.err;
    EXPECT_EQ(sql("SELECT COUNT(*) FROM STOR_FILE; SELECT MIN(DIR_ID) > 0 FROM STOR_DIR;"), "2\n1\n");
}

// The names in a folder that are link folders of runs ("zrn-media.<pid>.XXXXXX").
std::vector<std::string> linkFolders(const std::string& folder)
{
    std::vector<std::string> found;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("zrn-media.", 0) == 0)
                found.push_back(e->d_name);
        closedir(d);
    }
    return found;
}

// The library reads each file through a link in a folder of the run's own: that folder is made only
// in an existing temporary folder named by an absolute path, and never catalogued, also where it lies
// in the tree; a folder another run, still running, has there is neither catalogued nor removed.
TEST_F(ShelfscanRun, LinkFolderIsNeverCatalogued)
{
    for (int i = 0; i < 6; ++i)
        put("m/" + std::to_string(i) + (i % 2 ? ".wav" : ".mp3"), i % 2 ? wav(300) : allTags());
    const std::string live = tree + "/zrn-media." + std::to_string(getpid()) + ".Ab12Cd";
    ASSERT_EQ(mkdir(live.c_str(), 0700), 0);
    ASSERT_EQ(symlink("/proc/self/fd/3", (live + "/3.flac").c_str()), 0);
    ASSERT_EQ(mkdir((tree + "/tmp").c_str(), 0700), 0);
    struct Case {
        const char* temp;  // TMPDIR
        const char* where;  // the current folder, in the tree
    };
    const std::string inTree = tree + "/tmp", relative = "tmp";
    const Case cases[] = {{"/nonexistent", "m"}, {inTree.c_str(), "m"}, {relative.c_str(), "."}, {"", "m"}};
    for (const Case& c : cases) {
        ASSERT_EQ(sql("DELETE FROM ID3V1; DELETE FROM ID3V2_FRAME; DELETE FROM ID3V2; DELETE FROM APE_ITEM;"
                      "DELETE FROM APE; DELETE FROM STOR_FILE; DELETE FROM STOR_DIR;"),
                  "");
        const Outcome run = runProgram("/usr/bin/env", {"-C", tree + "/" + c.where, "TMPDIR=" + std::string(c.temp),
                                                        "TMP=", "TEMP=", program(), "--verbose", "-d", connStr(), tree},
                                       dir);
        EXPECT_EQ(run.code, 0) << c.temp << "\n" << run.err;
        EXPECT_FALSE(has(run.out + run.err, "zrn-media")) << c.temp << "\n" << run.out << run.err;
        EXPECT_FALSE(has(run.err, "Exception")) << run.err;
        EXPECT_EQ(sql("SELECT COUNT(*), SUM(MEDI_FM = 'Wave'), SUM(MEDI_FM = 'MPEG Audio') FROM STOR_FILE;"),
                  "6|3|3\n")
            << c.temp;
        for (const std::string& folder : {tree, tree + "/m", tree + "/tmp"}) {
            const std::vector<std::string> left = linkFolders(folder);
            EXPECT_EQ(left, folder == tree ? std::vector<std::string>{live.substr(tree.size() + 1)} : std::vector<std::string>{})
                << c.temp << " in " << folder;
        }
    }
}

// Runs ended by a signal (SIGPIPE: the reader of the output went away, as with `| head`) leave no
// folder; one killed with SIGKILL leaves its folder, and the next run removes it, but not the folder of
// a run that still runs (its owner's id in the name) or whose lock is held.
TEST_F(ShelfscanRun, LinkFolderNeverOutlivesTheRun)
{
    // Four times what the pipe holds, so the run is still writing when it is ended.
    for (int i = 0; i < 400; ++i)
        put(std::to_string(i) + ".wav", wav(200));
    const std::string temp = dir + "/temp";
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    // The program writes into a pipe that is read only a little: it waits with its folder made. The
    // signal is sent times times in a row (a second one reaches another thread while the first one's
    // handler removes the folder).
    const auto ended = [&](const char* signal, int times = 1) {
        std::string kills;
        for (int i = 0; i < times; ++i)
            kills += std::string("kill -") + signal + " $pid\n";
        std::ofstream(dir + "/end.sh") << "set -u\ncd '" << dir << "'\nrm -f pipe; mkfifo pipe\n"
                                       << "TMPDIR='" << temp << "' env --default-signal=INT '" << program()
                                       << "' --verbose --dry-run '" << tree << "' > pipe 2>/dev/null &\n"
                                       << "pid=$!\nexec 3< pipe\nhead -c 4096 <&3 > /dev/null\n"
                                       << (std::string(signal) == "PIPE" ? "exec 3<&-\n" : kills)
                                       << "wait $pid; echo $?\n";
        return shellOutput("bash '" + dir + "/end.sh' 2>/dev/null");
    };
    const struct {
        const char* signal;
        int number;
        int times;
        int runs;
    } endings[] = {{"INT", SIGINT, 1, 1}, {"TERM", SIGTERM, 1, 1}, {"HUP", SIGHUP, 1, 1}, {"PIPE", SIGPIPE, 1, 1},
                   {"TERM", SIGTERM, 2, 6}, {"HUP", SIGHUP, 3, 4}};
    for (const auto& e : endings) {
        for (int run = 0; run < e.runs; ++run) {
            EXPECT_EQ(ended(e.signal, e.times), std::to_string(128 + e.number) + "\n") << e.signal << " x" << e.times;
            EXPECT_EQ(linkFolders(temp), std::vector<std::string>{}) << e.signal << " x" << e.times;
        }
    }
    EXPECT_EQ(ended("KILL"), std::to_string(128 + SIGKILL) + "\n");
    const std::vector<std::string> killed = linkFolders(temp);
    ASSERT_EQ(killed.size(), 1u);
    // A folder named for this process, which lives, and one whose lock is held though its owner is gone.
    const std::string live = "zrn-media." + std::to_string(getpid()) + ".Ab12Cd";
    const std::string locked = "zrn-media." + killed[0].substr(10, killed[0].rfind('.') - 10) + ".Lk34Ef";
    for (const std::string& name : {live, locked})
        ASSERT_EQ(mkdir((temp + "/" + name).c_str(), 0700), 0);
    const int lock = open((temp + "/" + locked).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const Outcome next = runProgram("/usr/bin/env", {"TMPDIR=" + temp, program(), "--dry-run", tree}, dir);
    close(lock);
    EXPECT_EQ(next.code, 0) << next.err;
    std::vector<std::string> left = linkFolders(temp);
    std::sort(left.begin(), left.end());
    std::vector<std::string> kept{live, locked};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);
}

// SIGINT or SIGTERM while files are stored (sent once a file's rows are committed, the database
// slowed by a trigger): the run stops before the next file is printed or stored, says how many files
// it stored, each whole, prints its Finish line and ends by that signal.
TEST_F(ShelfscanRun, ASignalStopsTheRunAndSaysWhatItStored)
{
    for (int i = 0; i < 200; ++i)
        put(std::to_string(i) + ".wav", wav(200));
    ASSERT_EQ(sql("CREATE TRIGGER slowly AFTER INSERT ON STOR_FILE BEGIN SELECT count(*) FROM (WITH RECURSIVE"
                  " c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 30000) SELECT x FROM c); END;"),
              "");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ASSERT_EQ(sql("DELETE FROM STOR_FILE; DELETE FROM STOR_DIR;"), "");
        const Outcome run = runProgram(program(), {"-d", connStr(), tree}, dir, {}, signal, "INSERT STOR_FILE");
        EXPECT_EQ(run.code, 128 + signal) << run.out << run.err;
        std::smatch stop;
        ASSERT_TRUE(std::regex_search(run.err, stop,
                                      std::regex(std::string("(^|\n)Stopped by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                                 ": ([0-9]+) files? (was|were) stored, each whole; the rest of the tree"
                                                 " was not read\n")))
            << run.err;
        const int stored = std::stoi(stop[2]);
        EXPECT_GE(stored, 1);
        EXPECT_LT(stored, 200);
        // Each file stored whole (its row and its folder's), and printed; none after them.
        EXPECT_EQ(sql("SELECT COUNT(*), SUM(MEDI_FM = 'Wave'), SUM(DIR_ID IN (SELECT DIR_ID FROM STOR_DIR)) FROM"
                      " STOR_FILE;"),
                  std::to_string(stored) + "|" + std::to_string(stored) + "|" + std::to_string(stored) + "\n");
        size_t printed = 0;
        for (size_t at = run.out.find("FILE["); at != std::string::npos; at = run.out.find("FILE[", at + 1))
            ++printed;
        EXPECT_EQ(printed, (size_t)stored) << run.out;
        EXPECT_TRUE(has(run.out, "\nFinish [")) << run.out;
    }
}

// A signal that comes while the run commits its last file finds nothing left to stop: every file is
// stored and printed, and the run ends as it would have, exit code 0, without a word of the signal.
TEST_F(ShelfscanRun, ASignalAtTheLastCommitEndsNothing)
{
    put("a.mp3", allTags());
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ASSERT_EQ(sql("DELETE FROM ID3V1; DELETE FROM ID3V2_FRAME; DELETE FROM ID3V2; DELETE FROM APE_ITEM; "
                      "DELETE FROM APE; DELETE FROM STOR_FILE; DELETE FROM STOR_DIR;"),
                  "");
        const Outcome run = program_test::runSignalledAtCommit(program(), {"-d", connStr(), tree}, dir, db, signal);
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_FALSE(has(run.err, "Stopped by") || has(run.err, "Not stored") || leakReported(run.err)) << run.err;
        EXPECT_TRUE(has(run.out, "INSERT STOR_FILE [")) << run.out;
        EXPECT_TRUE(has(run.out, "\nFinish [")) << run.out;
        EXPECT_EQ(sql("SELECT COUNT(*) FROM STOR_FILE; SELECT COUNT(*) FROM ID3V2_FRAME;"), "1\n4\n");
    }
}

// A cleaner of the temporary folder removes the link folder again and again while the run goes on:
// the folder is made again, or the library reads through the descriptor's name; no file loses its
// media facts. The run's output goes through a pipe of one page that is read only once the folder has
// been removed the first time: the run, whose output fills many pages, cannot end before that.
TEST_F(ShelfscanRun, LinkFolderRemovedWhileTheRunGoesOn)
{
    const int files = 300;
    for (int i = 0; i < files; ++i)
        put((i % 2 ? "a/" : "b/") + std::to_string(i) + ".wav", wav(200));
    const std::string temp = dir + "/temp";
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> removed{0};
    const auto clean = [&] {
        for (const std::string& name : linkFolders(temp)) {
            std::error_code ignored;
            if (std::filesystem::remove_all(temp + "/" + name, ignored) > 0)
                ++removed;
        }
    };
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    fcntl(out[0], F_SETPIPE_SZ, 4096);
    const std::string errPath = dir + "/run.err", tmpdir = "TMPDIR=" + temp, exe = program();
    std::vector<char*> argv{const_cast<char*>("/usr/bin/env"), const_cast<char*>(tmpdir.c_str()),
                            const_cast<char*>(exe.c_str()), const_cast<char*>("--dry-run"),
                            const_cast<char*>(tree.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    ASSERT_EQ(spawned, 0);
    // The first removal, while the run waits for its output to be read (or has not got that far).
    int status = 0;
    bool ended = false;
    while (removed == 0 && !ended) {
        clean();
        ended = waitpid(pid, &status, WNOHANG) == pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::thread cleaner([&] {
        while (!stop) {
            clean();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) != 0;)
        if (got > 0)
            output.append(buffer, (size_t)got);
        else if (errno != EINTR)
            break;
    close(out[0]);
    if (!ended)
        waitpid(pid, &status, 0);
    stop = true;
    cleaner.join();
    EXPECT_FALSE(ended) << "the run ended before its output was read";
    EXPECT_GT(removed.load(), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program_test::readFile(errPath);
    const std::string err = program_test::readFile(errPath);
    EXPECT_FALSE(has(err, "Open Failed")) << err;
    size_t wave = 0;
    for (size_t at = output.find("format[Wave]"); at != std::string::npos; at = output.find("format[Wave]", at + 1))
        ++wave;
    EXPECT_EQ(wave, (size_t)files) << output;
    EXPECT_EQ(linkFolders(temp), std::vector<std::string>{});
}

TEST_F(ShelfscanRun, DryRunAndNoDatabase)
{
    put("a.mp3", allTags());
    const Outcome dry = shelfscan({"--dry-run", "-d", connStr(), tree});
    EXPECT_TRUE(has(dry.out, "Database connected. ["));
    EXPECT_TRUE(has(dry.out, "FILE[a.mp3]\n    tags[321]"));
    EXPECT_FALSE(has(dry.out, "INSERT"));
    EXPECT_FALSE(has(dry.out, std::string(80, '-')));  // no record was stored, and no verbose lines
    EXPECT_EQ(sql("SELECT COUNT(*) FROM STOR_FILE; SELECT COUNT(*) FROM STOR_DIR;"), "0\n0\n");

    {
        const Outcome run = shelfscan({tree});
        EXPECT_EQ(run.code, 0);
        EXPECT_FALSE(has(run.out, "Database connected"));
        EXPECT_TRUE(has(run.out, "FILE[a.mp3]\n    tags[321]"));
        // The last lines say that nothing was stored, and how to store.
        EXPECT_TRUE(has(run.out, "\nNothing was stored: no database was given (--database=STRING stores what is read)\n"
                                 + std::string(80, '=') + "\nFinish ["))
            << run.out;
        EXPECT_FALSE(has(dry.out, "Nothing was stored")) << dry.out;
    }
    // A database string that names no driver is refused, not taken for no database: the refusal and
    // the try-usage line only, no run banner.
    for (const std::string& database : {"DATABASE=" + db, std::string("--help")}) {
        for (const char* mode : {"--dry-run", "--summary", "--verbose"}) {
            const Outcome run = shelfscan({mode, "--database=" + database, tree});
            EXPECT_EQ(run.code, 2) << mode;
            EXPECT_EQ(run.out, "") << mode;
            EXPECT_TRUE(has(run.err, "Shelfscan" ZRN_VARIANT_SUFFIX ": option '--database' is invalid\n")) << run.err;
            EXPECT_TRUE(has(run.err, ": option '--database' has no DRIVER entry naming the driver (as in "
                                     "DRIVER=ZRNSQLite3;DATABASE=file.db)\nTry `"))
                << run.err;
        }
    }
    EXPECT_EQ(sql("SELECT COUNT(*) FROM STOR_FILE;"), "0\n");
}

// The spellings the command line takes and what each does: stored, printed only, or refused (exit 2,
// naming the option, nothing read or stored). "--" ends the options, so a file named -x.mp3 is read.
TEST_F(ShelfscanRun, OptionSpellingsAndWhatEachDoes)
{
    put("a.mp3", allTags());
    put("-x.mp3", allTags());
    struct Case {
        std::vector<std::string> args;  // run in the tree
        int code;
        int stored;           // files in the database afterwards
        std::string message;  // in the output or the error
    };
    const std::string db = connStr();
    const Case cases[] = {
        {{"-d", db, "a.mp3"}, 0, 1, "FILE[a.mp3]"},
        {{"-d" + db, "a.mp3"}, 0, 1, "FILE[a.mp3]"},
        {{"--database", db, "a.mp3"}, 0, 1, "FILE[a.mp3]"},
        {{"--database=" + db, "a.mp3", "-v"}, 0, 1, "FILE[a.mp3]"},
        {{"-n", "-d", db, "a.mp3"}, 0, 0, "FILE[a.mp3]"},
        {{"-d", db, "--", "-x.mp3"}, 0, 1, "FILE[-x.mp3]"},
        {{"-s", "--", "-x.mp3"}, 0, 0, "[-x.mp3] ID3v1[1]"},
        {{"-s", "-"}, 1, 0, "Finish ["},  // a file named "-", which is not there
        // A value for an option that takes none, a name that only begins the word.
        {{"-nd", db, "a.mp3"}, 2, 0, "option '-n' doesn't allow an argument ('-nd')"},
        {{"-sv", "a.mp3"}, 2, 0, "option '-s' doesn't allow an argument ('-sv')"},
        {{"--summary=yes", "a.mp3"}, 2, 0, "option '--summary' doesn't allow an argument ('--summary=yes')"},
        {{"--sum", "a.mp3"}, 2, 0, "unrecognized option '--sum'"},
        {{"--dry-runs", "-d", db, "a.mp3"}, 2, 0, "unrecognized option '--dry-runs'"},
        {{"--database=", db, "a.mp3"}, 2, 0, "option '--database=' requires an argument"},
        {{"-d", db, "-x.mp3"}, 2, 0, "unrecognized option '-x.mp3'"},
        {{"--helpful"}, 2, 0, "unrecognized option '--helpful'"},
        // One PATH: a second operand is refused by its name before anything is read or stored.
        {{"-n", "a.mp3", "/no/such/dir"}, 2, 0,
         "unexpected argument '/no/such/dir': the cataloguer takes one PATH (catalogue each in a run of its own)\nTry `"},
        {{"-d", db, ".", "a.mp3"}, 2, 0, "unexpected argument 'a.mp3'"},
        {{"-d", db, "a.mp3", "-n", "a.mp3"}, 2, 0, "unexpected argument 'a.mp3'"},
        {{"-n", "--", "--", "a.mp3"}, 2, 0, "unexpected argument 'a.mp3'"},
        {{"-s", "a.mp3", "--", "-x.mp3"}, 2, 0, "unexpected argument '-x.mp3'"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(sql("DELETE FROM ID3V1; DELETE FROM ID3V2_FRAME; DELETE FROM ID3V2; DELETE FROM APE_ITEM;"
                      "DELETE FROM APE; DELETE FROM STOR_FILE; DELETE FROM STOR_DIR;"),
                  "");
        std::vector<std::string> args = {"-C", tree, program()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = runProgram("/usr/bin/env", args, dir);
        EXPECT_EQ(program_test::spellingProblem(run, c.args, c.code, c.message), "");
        EXPECT_EQ(sql("SELECT COUNT(*) FROM STOR_FILE;"), std::to_string(c.stored) + "\n")
            << program_test::shownArgs(c.args);
    }
}

TEST_F(ShelfscanRun, UnreadableFileIsStoredWithItsError)
{
    // A link to nothing: listed, but nothing to open.
    ASSERT_EQ(symlink("nowhere", (tree + "/gone.mp3").c_str()), 0);
    put("fine.mp3", allTags());
    const Outcome run = shelfscan({"-d", connStr(), tree});
    EXPECT_EQ(run.code, 1);
    const std::string why = "\"" + tree + "/gone.mp3\" No such file or directory (errno=2)";
    EXPECT_TRUE(has(run.err, "IOException: ") && has(run.err, why)) << run.err;
    EXPECT_TRUE(has(run.out, "FILE[gone.mp3]\n    tags[000] size[0] mtime[0000-00-00 00:00:00.000] notes[")) << run.out;
    EXPECT_TRUE(has(run.out, why + "]\n")) << run.out;
    EXPECT_EQ(sql("SELECT FILE_NM, FILE_ER LIKE '%" + why + "' FROM STOR_FILE ORDER BY 1;"
                  "SELECT COUNT(*) FROM ID3V2_FRAME;"),
              "fine.mp3|0\ngone.mp3|1\n4\n");
}

// A file shorter than the window searched at the end is searched in the bytes it has; nothing is
// wrong with it, so nothing is reported.
TEST_F(ShelfscanRun, ShortFilesAreSearchedInWhatTheyHold)
{
    const Bytes v1 = id3v1("Only v1", "Artist", "", "1987", "", 17);
    const Bytes title = id3v2(3, 0, frame34("TIT2", lit("\x00") + "Short song"));
    struct Case {
        const char* name;
        Bytes content;
        const char* tags;
        const char* rows;  // ID3V1 title, ID3V2 frames, APE items
    } cases[] = {
        {"v2-only.mp3", title, "300", "NULL|TIT2=Short song|NULL"},
        {"v2-header.mp3", id3v2(4, 0, ""), "400", "NULL|NULL|NULL"},
        {"v1-only.mp3", v1, "001", "Only v1|NULL|NULL"},
        {"v1-after-audio.mp3", Bytes(20, '\x55') + v1, "001", "Only v1|NULL|NULL"},
        {"v2-and-v1.mp3", title + v1, "301", "Only v1|TIT2=Short song|NULL"},
        {"ape-footer.mp3", apeTag(apeItem("Title", "Tiny"), 1, false), "020", "NULL|NULL|Title=Tiny"},
        {"ape-header.mp3", apeTag(apeItem("Title", "Head"), 1, true), "020", "NULL|NULL|Title=Head"},
        {"five.mp3", "hello", "000", "NULL|NULL|NULL"},
        {"empty.mp3", "", "000", "NULL|NULL|NULL"},
        {"v1-only.wav", v1, "000", "NULL|NULL|NULL"},  // tags are read from .mp3 files only
    };
    for (const Case& c : cases)
        put(c.name, c.content);
    const Outcome run = shelfscan({"-d", connStr(), tree});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_FALSE(has(run.err, "Exception")) << run.err;
    std::string expected;
    for (const Case& c : cases) {
        EXPECT_TRUE(has(run.out, std::string("FILE[") + c.name + "]\n    tags[" + c.tags + "] size[" +
                                     std::to_string(c.content.size()) + "] mtime["))
            << c.name << "\n" << run.out;
        expected += std::string(c.name) + "||" + c.rows + "\n";
    }
    EXPECT_FALSE(has(run.out, "notes[\"")) << run.out;
    std::string stored;
    for (const Case& c : cases)
        stored += sql(std::string("SELECT F.FILE_NM, F.FILE_ER, V1.TITLE,"
                                  " (SELECT group_concat(FRAME_ID || '=' || TEXT_) FROM ID3V2_FRAME R"
                                  " WHERE R.FILE_ID = F.FILE_ID),"
                                  " (SELECT group_concat(KEY_ || '=' || VALUE_) FROM APE_ITEM A"
                                  " WHERE A.FILE_ID = F.FILE_ID)"
                                  " FROM STOR_FILE F LEFT JOIN ID3V1 V1 USING (FILE_ID) WHERE F.FILE_NM = '") +
                      c.name + "';");
    EXPECT_EQ(stored, expected);

    // The summary counts them alike.
    const Outcome summary = shelfscan({"--summary", tree});
    EXPECT_EQ(summary.code, 0) << summary.err;
    EXPECT_TRUE(has(summary.out, "] ID3v1[3] ID3v22[0] ID3v23[2] ID3v24[1] APEv1[0] APEv2[2] error[0]\n"))
        << summary.out;
}

TEST_F(ShelfscanRun, TagLongerThanTheFileIsNoted)
{
    Bytes cut = id3v2(3, 0, frame34("TIT2", lit("\x00" "abc"))) + mpegFrames(1);
    const std::string claim = syncsafe(100000);
    cut.replace(6, 4, claim);
    put("cut.mp3", cut);
    const Outcome run = shelfscan({"-d", connStr(), tree});
    EXPECT_EQ(run.code, 0) << run.err;
    const std::string note = "ID3v2 tag not read: its header claims 100000 bytes, the file holds " +
                             std::to_string(cut.size() - 10) + " after the header";
    EXPECT_TRUE(has(run.out, "FILE[cut.mp3]\n    tags[000] size[" + std::to_string(cut.size()) + "] mtime[")) << run.out;
    EXPECT_TRUE(has(run.out, " notes[" + note + "]\n")) << run.out;
    EXPECT_EQ(sql("SELECT FILE_ER FROM STOR_FILE; SELECT COUNT(*) FROM ID3V2;"), note + "\n0\n");
}

TEST_F(ShelfscanRun, DurationBeyond32BitsIsKeptWhole)
{
    // A FLAC stream header: 50,000,000,000 samples at 10 Hz, 5,000,000,000 seconds.
    const uint64_t rate = 10, samples = 50000000000ull;
    const uint64_t packed = rate << 44 | 0ull << 41 | 15ull << 36 | samples;
    Bytes info = lit("\x10\x00\x10\x00") + Bytes(6, '\0');
    for (int shift = 56; shift >= 0; shift -= 8)
        info += (char)(packed >> shift);
    info += Bytes(16, '\0');
    put("long.flac", lit("fLaC\x80\x00\x00\x22") + info + Bytes(200, '\0'));
    const Outcome run = shelfscan({"-d", connStr(), tree});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(has(run.out, "    format[FLAC] width[0] height[0] duration[5000000000]\n")) << run.out;
    EXPECT_EQ(sql("SELECT MEDI_DU FROM STOR_FILE;"), "5000000000\n");
}

// A disk that fills up under an SQLite database (a small tmpfs in a mount namespace of its own): the
// cause is told once, the run stops saying how many files were stored, and those are whole.
TEST_F(ShelfscanRun, DiskFullStopsTheRun)
{
    std::string unshare;
    for (const char* command : {"unshare --mount --map-root-user", "unshare --mount"})
        if (shellOutput(std::string(command) + " true 2>&1; echo $?") == "0\n") {
            unshare = command;
            break;
        }
    if (unshare.empty())
        GTEST_SKIP() << "no mount namespace to put a small file system in";
    const int folders = 20, perFolder = 10;
    for (int f = 0; f < folders; ++f)
        for (int i = 0; i < perFolder; ++i)
            put("f" + std::to_string(f) + "/" + std::to_string(i) + ".mp3",
                id3v2(3, 0, frame34("TXXX", lit("\x00" "k\0") + Bytes(8000, 'v'))) + mpegFrames(1));
    const std::string full = dir + "/full", after = dir + "/after";
    ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(after.c_str(), 0700), 0);
    std::ofstream(dir + "/run.sh") << "set -e\n"
                                      "mount -t tmpfs -o size=256k none '" << full << "'\n"
                                      "cp '" << db << "' '" << full << "/media.sqlite3'\n"
                                      "set +e\n'" << program() << "' -d 'DRIVER=ZRNSQLite3;DATABASE=" << full
                                   << "/media.sqlite3' '" << tree << "' > '" << dir << "/out' 2> '" << dir
                                   << "/err'\necho $? > '" << dir << "/code'\n"
                                      "cp -a '" << full << "/.' '" << after << "/'\n";
    ASSERT_EQ(shellOutput(unshare + " sh '" + dir + "/run.sh' 2>&1"), "");
    const std::string out = program_test::readFile(dir + "/out"), err = program_test::readFile(dir + "/err");
    EXPECT_EQ(program_test::readFile(dir + "/code"), "1\n");
    const size_t cause = err.find("database or disk is full");
    ASSERT_NE(cause, std::string::npos) << err;
    EXPECT_EQ(err.find("database or disk is full", cause + 1), std::string::npos) << err;
    for (const char* noise : {"eInTransaction", "eNotInTransaction", "cannot rollback", "no such table"})
        EXPECT_FALSE(has(err, noise)) << err;
    EXPECT_TRUE(has(err.substr(0, cause), "Not stored [" + tree + "/f")) << err;

    db = after + "/media.sqlite3";
    EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");
    const std::string count = sql("SELECT COUNT(*) FROM STOR_FILE;");
    const int stored = std::atoi(count.c_str());
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, folders * perFolder);
    // Every file of the tree is counted: stored, or not stored (the failing one and those after it).
    EXPECT_TRUE(has(err, "Storing stopped after the failure above: the database takes no more files; " +
                             std::to_string(stored) + " files were stored, each whole; " +
                             std::to_string(folders * perFolder - stored) + " not stored\n"))
        << err;
    // Each stored file has all its rows, and the output shows exactly those as stored.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM STOR_FILE WHERE FILE_ID NOT IN (SELECT FILE_ID FROM ID3V2_FRAME);"), "0\n");
    size_t shown = 0;
    for (size_t at = out.find("INSERT STOR_FILE ["); at != std::string::npos; at = out.find("INSERT STOR_FILE [", at + 1))
        ++shown;
    EXPECT_EQ(shown, (size_t)stored) << out;
    // The run stopped: the files after the failing one were not read.
    size_t read = 0;
    for (size_t at = out.find("\nFILE["); at != std::string::npos; at = out.find("\nFILE[", at + 1))
        ++read;
    EXPECT_EQ(read, (size_t)stored + 1) << out;
    EXPECT_TRUE(has(out, "Finish ["));
}

TEST_F(ShelfscanRun, LinksFifosAndNamesThatAreNotUtf8)
{
    put("a.mp3", allTags());
    put("sub/caf\xe9.mp3", allTags());
    ASSERT_EQ(symlink("..", (tree + "/sub/up").c_str()), 0);      // back to the top
    ASSERT_EQ(symlink("../sub", (tree + "/sub/again").c_str()), 0);  // to its own folder
    ASSERT_EQ(mkfifo((tree + "/sub/fifo.mp3").c_str(), 0600), 0);  // would block an opener forever
    const std::string shownName = "caf\xef\xbf\xbd.mp3";

    // One rule for a FIFO inside a folder and one given as PATH: reported, and the run fails.
    const Outcome run = shelfscan({"--verbose", "-d", connStr(), tree});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_TRUE(has(run.err, "Not a regular file, not read [" + tree + "/sub/fifo.mp3]\n")) << run.err;
    EXPECT_FALSE(has(run.err, "Exception")) << run.err;
    EXPECT_TRUE(has(run.out, "FILE[" + shownName + "]\n    tags[321]")) << run.out;
    EXPECT_EQ(sql("SELECT D.PATH, F.FILE_NM, F.NAME = F.FILE_NM, F.FILE_ER FROM STOR_FILE F JOIN STOR_DIR D USING"
                  " (DIR_ID) ORDER BY 2;"
                  "SELECT COUNT(*) FROM ID3V2_FRAME JOIN STOR_FILE USING (FILE_ID) WHERE FILE_NM = '" + shownName + "';"),
              tree + "/|a.mp3|1|\n" + tree + "/sub/|" + shownName + "|1|\n4\n");

    const Outcome summary = shelfscan({"--summary", tree});
    EXPECT_EQ(summary.code, 1) << summary.err;
    EXPECT_TRUE(has(summary.err, "Not a regular file, not read [" + tree + "/sub/fifo.mp3]\n")) << summary.err;
    EXPECT_TRUE(has(summary.out, "] ID3v1[2] ID3v22[0] ID3v23[2] ID3v24[0] APEv1[0] APEv2[2] error[1]\n"))
        << summary.out;

    for (const char* mode : {"--summary", "--dry-run"}) {
        const Outcome fifo = shelfscan({mode, tree + "/sub/fifo.mp3"});
        EXPECT_EQ(fifo.code, 1) << mode;
        EXPECT_TRUE(has(fifo.err, "Not a regular file, not read [" + tree + "/sub/fifo.mp3]\n")) << fifo.err;
    }
}

// Files replaced by FIFOs between the listing and the reading (unlink and mkfifo, as anyone may do in
// a shared folder): a library of the test's own, preloaded into the program, swaps them just before
// the program opens them. A FIFO found only when its file is read is reported, and the run ends; a
// plain open would wait for a writer for ever. The other files are read as always.
TEST_F(ShelfscanRun, FifoPutInPlaceOfAListedFileNeverHoldsTheRun)
{
    const int files = 12;
    const std::set<int> swapped{0, 5, 11};
    const Bytes tagged = id3v2(3, 0, frame34("TIT2", lit("\x00" "x"))) + mpegFrames(2);
    std::string names;
    for (const int i : swapped)
        names += (names.empty() ? "" : ":") + std::to_string(i) + ".mp3";
    const char* bin = std::getenv("ZRN_TEST_BINARY_DIR");
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // The library comes before the AddressSanitizer's runtime, which then may not ask to be first.
    const std::vector<std::string> env{
        "LD_PRELOAD=" + std::string(bin ? bin : ".") + "/bin/ZrnFifoAtOpen.so", "ZRN_TEST_FIFO_AT_OPEN=" + names,
        "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"};
    for (const char* mode : {"--dry-run", "--summary"}) {
        for (int i = 0; i < files; ++i) {
            unlink((tree + "/" + std::to_string(i) + ".mp3").c_str());
            put(std::to_string(i) + ".mp3", tagged);
        }
        const Outcome run = runProgram("/usr/bin/timeout", {"-s", "KILL", "120", program(), mode, tree}, dir, env);
        ASSERT_NE(run.code, 128 + 9) << mode << ": the run waited on a FIFO\n" << run.out << run.err;
        EXPECT_EQ(run.code, 1) << mode << "\n" << run.out << run.err;
        EXPECT_TRUE(has(run.out, "Finish [")) << mode << "\n" << run.out;
        for (int i = 0; i < files; ++i) {
            const std::string name = std::to_string(i) + ".mp3";
            struct stat st;
            ASSERT_EQ(lstat((tree + "/" + name).c_str(), &st), 0) << name;
            EXPECT_EQ(S_ISFIFO(st.st_mode), swapped.count(i) == 1) << mode << " " << name;
            if (std::string(mode) == "--dry-run") {
                EXPECT_EQ(has(run.err, "Not a regular file, not read [" + tree + "/" + name + "]\n"), swapped.count(i) == 1)
                    << mode << " " << name << "\n" << run.err;
                EXPECT_EQ(has(run.out, "\nFILE[" + name + "]\n    tags[300]"), swapped.count(i) == 0)
                    << mode << " " << name << "\n" << run.out;
            } else {
                EXPECT_EQ(has(run.err, "\"" + tree + "/" + name + "\" is not a regular file: not read\n"),
                          swapped.count(i) == 1)
                    << mode << " " << name << "\n" << run.err;
            }
        }
        if (std::string(mode) == "--summary") {
            EXPECT_TRUE(has(run.out, "[" + tree + "] ID3v1[0] ID3v22[0] ID3v23[" + std::to_string(files - swapped.size()) +
                                         "] ID3v24[0] APEv1[0] APEv2[0] error[" + std::to_string(swapped.size()) + "]\n"))
                << run.out;
        }
    }
}

TEST_F(ShelfscanRun, UnreadableSubFolderIsReported)
{
    // Root reads every folder: the program then runs as nobody, from a copy in the test's folder (the
    // build folder may lie where nobody cannot enter), in that folder.
    put("a/one.mp3", allTags());
    put("b/two.mp3", allTags());
    put("c/three.mp3", allTags());
    const std::string locked = put("c/locked.mp3", allTags());  // a file nobody may read: still listed
    for (const std::string& folder : {dir, tree, tree + "/a", tree + "/c"})
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod((tree + "/b").c_str(), 0), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    std::vector<std::string> command;
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "runs as root without setpriv to drop it";
        const std::string copy = program_test::programForOtherUser("Shelfscan", {"libZRNCore"}, dir);
        command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env", "-C", dir,
                   copy};
    } else {
        command = {program()};
    }
    for (const char* mode : {"--dry-run", "--summary"}) {
        std::vector<std::string> args(command.begin() + 1, command.end());
        args.insert(args.end(), {mode, tree});
        const Outcome run = runProgram(command[0], args, dir, {});
        EXPECT_EQ(run.code, 1) << mode;
        EXPECT_TRUE(has(run.err, tree + "/b\" Permission denied (errno=13)")) << run.err;
        EXPECT_TRUE(has(run.err, locked + "\" Permission denied (errno=13)")) << run.err;
        EXPECT_TRUE(has(run.out, "Finish [")) << run.out;
        if (std::string(mode) == "--dry-run") {
            EXPECT_TRUE(has(run.out, "FILE[one.mp3]") && has(run.out, "FILE[three.mp3]")) << run.out;
            // What the folder tells of the file is kept.
            EXPECT_TRUE(has(run.out, "FILE[locked.mp3]\n    tags[000] size[" + std::to_string(allTags().size()) +
                                         "] mtime[2"))
                << run.out;
        } else {
            EXPECT_TRUE(has(run.out, "ID3v23[2] ID3v24[0] APEv1[0] APEv2[2] error[2]")) << run.out;
        }
    }
}

// Without a thread to spare (a user of its own allowed one process) every file is gathered on the
// main thread: the same output, in the same order, as with the gathering thread.
TEST_F(ShelfscanRun, WithoutASpareThreadTheOutputIsTheSame)
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 || access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "needs root, setpriv and prlimit to run the program as a user of its own";
    for (int i = 0; i < 12; ++i)
        put((i < 8 ? "a/" : "b/") + std::to_string(i) + ".mp3", allTags());
    ASSERT_EQ(symlink("nowhere", (tree + "/a/gone.mp3").c_str()), 0);
    for (const std::string& folder : {dir, tree, tree + "/a", tree + "/b"})
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    const std::string copy = program_test::programForOtherUser("Shelfscan", {"libZRNCore"}, dir);
    // Not the range the servlet host tests take for their users.
    const std::string user = std::to_string(60000 + getpid() % 10000);
    // The leak check of the address sanitizer needs a thread of its own at the end.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> env{"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0"};
    const Outcome threaded = runProgram(copy, {"--dry-run", "--verbose", tree}, dir, env);
    const Outcome alone =
        runProgram("/usr/bin/setpriv",
                   {"--reuid=" + user, "--regid=" + user, "--clear-groups", "/usr/bin/prlimit", "--nproc=1:1", "--",
                    copy, "--dry-run", "--verbose", tree},
                   dir, env);
    EXPECT_EQ(threaded.code, 1) << threaded.err;  // the file that cannot be read
    EXPECT_EQ(alone.code, threaded.code) << alone.err;
    for (const Outcome* run : {&threaded, &alone})
        EXPECT_TRUE(has(run->err, "gone.mp3\" No such file or directory")) << run->err;
    const auto files = [](const std::string& out) {
        const size_t from = out.find("\nDIR [");
        return from == std::string::npos ? std::string() : out.substr(from, out.rfind("Finish [") - from);
    };
    EXPECT_TRUE(has(files(threaded.out), "FILE[11.mp3]")) << threaded.out;
    EXPECT_EQ(files(alone.out), files(threaded.out));
}

TEST_F(ShelfscanRun, SummaryCountsMp3Tags)
{
    put("one.mp3", allTags());                                                         // ID3v23, APEv2, ID3v1
    put("sub/two.MP3", apeTag(apeItem("A", "b"), 1, true, 1000) + mpegFrames() + id3v1("t", "", "", "", "", 0));
    put("sub/deeper/three.mp3", id3v2(4, 0, frame34("TIT2", lit("\x00" "x"), true)) + mpegFrames());
    put("sub/deeper/five.mp3", id3v2(5, 0, Bytes(10, '\0')) + mpegFrames());       // counts nowhere
    ASSERT_EQ(symlink("nowhere", (tree + "/sub/gone.mp3").c_str()), 0);                 // an error
    put("sub/short.mp3", id3v1("Short", "", "", "", "", 0));                            // only ID3v1
    put("skipped.mp3.txt", allTags());
    put("skipped.wav", allTags());

    const Outcome run = shelfscan({"--summary", "--verbose", tree});
    EXPECT_EQ(run.code, 1);  // the file that cannot be read
    EXPECT_TRUE(has(run.out, "\n[" + tree + "] ID3v1[3] ID3v22[0] ID3v23[1] ID3v24[1] APEv1[1] APEv2[1] error[1]\n"))
        << run.out;
    EXPECT_TRUE(has(run.out, "\n[" + tree + "/sub] ID3v1[2] ID3v22[0] ID3v23[0] ID3v24[1] APEv1[1] APEv2[0] error[1]\n"));
    EXPECT_TRUE(has(run.out, "\n[" + tree + "/sub/deeper] ID3v1[0] ID3v22[0] ID3v23[0] ID3v24[1] APEv1[0] APEv2[0] error[0]\n"));
    EXPECT_TRUE(has(run.out, "\n[  one.mp3] ID3v1[1] ID3v22[0] ID3v23[1] ID3v24[0] APEv1[0] APEv2[1] error[0]\n"));
    EXPECT_FALSE(has(run.out, "skipped"));
    EXPECT_TRUE(has(run.err, "gone.mp3\" No such file or directory")) << run.err;

    const Outcome one = shelfscan({"-s", tree + "/one.mp3"});
    EXPECT_TRUE(has(one.out, "\n[" + tree + "/one.mp3] ID3v1[1] ID3v22[0] ID3v23[1] ID3v24[0] APEv1[0] APEv2[1] error[0]\n"));
    EXPECT_EQ(one.code, 0);
    // A path that cannot be examined ends the work; the finish line still follows.
    const Outcome missing = shelfscan({"-s", tree + "/none"});
    EXPECT_TRUE(has(missing.err, "IOException")) << missing.err;
    EXPECT_TRUE(has(missing.out, "Finish ["));
    EXPECT_EQ(missing.code, 1);
}

TEST_F(ShelfscanRun, CommandLineOnly)
{
    struct Case {
        std::vector<std::string> args;
        const char* out;
        const char* err;
        int code;
    };
    const Case cases[] = {
        {{"--version"}, "shelfscan 1.1.2", nullptr, 0},
        {{"--help"}, "Database connection (the databases Shelfscan has tables for, media/schema).\n\t\t\t    DRIVER=ZRNMariaDB;",
         nullptr, 0},
        {{}, nullptr, "Usage:", 2},
        {{"--bogus", tree}, nullptr, "bogus", 2},
    };
    for (const Case& c : cases) {
        const Outcome run = shelfscan(c.args);
        EXPECT_EQ(run.code, c.code) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_FALSE(has(run.out, "Start ["));
        if (c.out) {
            EXPECT_TRUE(has(run.out, c.out)) << run.out;
        }
        if (c.err) {
            EXPECT_TRUE(has(run.err, c.err)) << run.err;
        }
    }
    const Outcome help = shelfscan({"--help"});
    EXPECT_TRUE(has(help.out, "Collects mp3 tags"));
    // Every sample names a database the program has tables for (media/schema: MariaDB, PostgreSQL, SQLite
    // through its own drivers or ODBC), and no other.
    std::vector<std::string> samples;
    for (size_t at = help.out.find("\t\t\t    "); at != std::string::npos; at = help.out.find("\t\t\t    ", at + 1))
        samples.push_back(help.out.substr(at + 7, help.out.find('\n', at) - at - 7));
    const std::vector<std::string> offered = {
        "DRIVER=ZRNMariaDB; USER=RW200;PASSWORD=tulp;SERVER=dbhost;PORT=32011;DATABASE=RW200",
        "DRIVER=ZRNPostgreSQL;USER=RW200;PASSWORD=tulp;SERVER=dbhost;PORT=32017;DATABASE=RW200",
        "DRIVER=ZRNSQLCipher; DATABASE=RW200.sqlcipher;KEY=zuq",
        "DRIVER=ZRNSQLite3;   DATABASE=RW200.sqlite3",
        "DRIVER={SQLite3};Database=RW200.sqlite3",
    };
    EXPECT_EQ(samples, offered) << help.out;
    EXPECT_TRUE(has(help.out, "Summary of tag items"));
    EXPECT_TRUE(has(help.out, "\n\n Storing:\n  -d, --database=STRING"));
    // What the parser takes, in the help and the usage: no group of short options.
    EXPECT_TRUE(has(help.out, "short options are not grouped (-a -b, not -ab)")) << help.out;
    const Outcome usage = shelfscan({"--usage"});
    for (const char* item : {"[-s]", "[-v]", "[-n]", "[-?]", "[-V]", "[-d STRING]", "[--database=STRING]"})
        EXPECT_TRUE(has(usage.out, item)) << item << "\n" << usage.out;
    EXPECT_FALSE(has(usage.out, "[-sv")) << usage.out;
    EXPECT_TRUE(has(help.out, "\t\t\t    DRIVER=ZRNSQLite3;   DATABASE=RW200.sqlite3"));
    EXPECT_TRUE(has(help.out, "perform a trial run with no changes made"));
    // The address the help gives is the project's own, as Rowferry's.
    EXPECT_TRUE(has(help.out, "\n\nReport bugs to the ZRN project's issue tracker")) << help.out;
    EXPECT_FALSE(has(help.out, "example.org")) << help.out;
}

// However the command line goes wrong, a connection string in it shows only masked: in the refusal of
// an unknown, misspelt or shortened option, of a value given to an option that takes none, of a second
// operand, and of a connection string given where the path goes (after -n, say).
TEST_F(ShelfscanRun, RefusedCommandLinesShowConnectionStringsMasked)
{
    const std::string secret = "DRIVER=ZRNSQLite3;DATABASE=" + db + ";PASSWORD=Hunt3rTw0";
    struct Case {
        std::vector<std::string> args;
        std::string shown;  // in the refusal
    };
    const Case cases[] = {
        {{"--databse=" + secret, tree}, "unrecognized option '--databse=DRIVER=ZRNSQLite3;DATABASE=" + db + ";PASSWORD=***'"},
        {{"--data=" + secret, tree}, "unrecognized option '--data=DRIVER=ZRNSQLite3;"},
        {{"--databse=DATABASE=" + db + ";PASSWRD=Hunt3rTw0", tree}, "unrecognized option '--databse=DATABASE=" + db + ";PASSWRD=***'"},
        {{"--dry-run=" + secret, tree}, "option '--dry-run' doesn't allow an argument ('--dry-run=DRIVER=ZRNSQLite3;"},
        {{"-v" + secret, tree}, "option '-v' doesn't allow an argument ('-vDRIVER=ZRNSQLite3;"},
        {{tree, secret}, "unexpected argument 'DRIVER=ZRNSQLite3;DATABASE=" + db + ";PASSWORD=***'"},
        {{"-n", secret}, "unexpected argument 'DRIVER=ZRNSQLite3;DATABASE=" + db + ";PASSWORD=***': no such file or folder (a connection string goes with --database=STRING)"},
        {{"--verbose", "-n", secret}, "unexpected argument 'DRIVER=ZRNSQLite3;"},
        {{"-s", "--", "DATABASE=" + db + ";PASSWRD=Hunt3rTw0"}, "unexpected argument 'DATABASE=" + db + ";PASSWRD=***'"},
    };
    for (const Case& c : cases) {
        const Outcome run = shelfscan(c.args);
        EXPECT_EQ(run.code, 2) << c.args.back() << "\n" << run.out << run.err;
        EXPECT_EQ(run.out, "") << run.out;
        EXPECT_TRUE(has(run.err, c.shown)) << run.err;
        EXPECT_FALSE(has(run.out + run.err, "Hunt3r")) << run.out << run.err;
        EXPECT_FALSE(has(run.out + run.err, "Tw0")) << run.out << run.err;
    }
    // A folder of such a name is a path: it is read, and shown as given.
    const std::string folder = tree + "/DRIVER=ZRNSQLite3;PASSWORD=x";
    put("DRIVER=ZRNSQLite3;PASSWORD=x/a.mp3", allTags());
    put("k=v/b.mp3", allTags());
    for (const std::string& path : {folder, tree + "/k=v"}) {
        const Outcome run = shelfscan({"-n", "-v", path});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_TRUE(has(run.out, ".mp3")) << run.out;
        EXPECT_TRUE(has(run.out, " values[{\"" + path + "\"}]")) << run.out;
    }
}

// A key the driver does not take is named where the connection succeeds too, never its value.
TEST_F(ShelfscanRun, KeysTheDriverDoesNotTakeAreNamedWhereTheOpenSucceeds)
{
    put("a.mp3", allTags());
    const Outcome run = shelfscan({"-d", connStr() + ";DATABSE=Hunt3rTw0;colour = Tw0", tree});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "] Using [DRIVER=ZRNSQLite3;DATABASE=" + db + ";PASSWORD=***;DATABSE=***;colour =***]\n"))
        << run.out;
    EXPECT_TRUE(has(run.err, "Warning: the database driver ZRNSQLite3 does not take the keys PASSWORD, DATABSE, COLOUR and left "
                             "them out; it takes DRIVER, DATABASE, URI, BUSY_TIMEOUT\n"))
        << run.err;
    EXPECT_FALSE(has(run.out + run.err, "Hunt3r")) << run.out << run.err;
    EXPECT_FALSE(has(run.out + run.err, "Tw0")) << run.out << run.err;
    EXPECT_EQ(sql("SELECT count(*) FROM STOR_FILE;"), "1\n");
    const Outcome plain = shelfscan({"-d", "DRIVER=ZRNSQLite3;DATABASE=" + db, tree});
    EXPECT_EQ(plain.code, 0) << plain.out << plain.err;
    EXPECT_FALSE(has(plain.out + plain.err, "Warning")) << plain.out << plain.err;
}

TEST_F(ShelfscanRun, MissingMediaLibrary)
{
    // A library file the loader finds first and cannot load.
    const std::string fake = dir + "/lib";
    ASSERT_EQ(mkdir(fake.c_str(), 0700), 0);
    std::ofstream(fake + "/libmediainfo.so.0") << "not a library";
    put("a.wav", wav(100));
    const Outcome run = shelfscan({"-d", connStr(), tree}, {"LD_LIBRARY_PATH=" + fake});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out.rfind("Start [", 0), 0u);
    EXPECT_TRUE(has(run.out, "]\n" + std::string(80, '=') + "\n")) << run.out;
    EXPECT_FALSE(has(run.out, "Finish"));
    EXPECT_FALSE(has(run.out, "FILE["));
    EXPECT_TRUE(has(run.err, "Warning!! Final Exception: ")) << run.err;
    EXPECT_TRUE(has(run.err, "libmediainfo.so.0")) << run.err;
    EXPECT_FALSE(has(run.err, "Global memory leak"));
}

// Secrets a driver reads however it splits the string stay out of the output, whether the database
// opens or not.
TEST_F(ShelfscanRun, SecretsStayHiddenHoweverTheDriverSplitsTheString)
{
    put("a.mp3", allTags());
    struct Case {
        std::string database;
        std::string hidden;
        bool opens;
    };
    const Case cases[] = {
        {"DRIVER=ZRNSQLite3;APP={x;PWD=Pw0rdS3cret;DATABASE=" + db, "Pw0rdS3cret", true},
        {"DRIVER=ZRNSQLite3;DATABASE=file:" + db + "?h%65xkey=c0ffee51", "c0ffee51", true},
        // The file is not encrypted: the key fails the open.
        {"DRIVER=ZRNSQLCipher;APP={x;KEY=K3yWr0ng;DATABASE=" + db, "K3yWr0ng", false},
        {"DRIVER={NoSuch;PWD=Hunter2x", "Hunter2x", false},
    };
    for (const Case& c : cases) {
        const Outcome run = shelfscan({"--verbose", "--dry-run", "-d", c.database, tree});
        EXPECT_EQ(has(run.out, "Database connected. ["), c.opens) << c.database << "\n" << run.out << run.err;
        EXPECT_FALSE(has(run.out + run.err, c.hidden)) << c.database << "\n" << run.out << run.err;
        EXPECT_TRUE(has(run.out + run.err, "=***")) << c.database << "\n" << run.out << run.err;
    }
}

}  // namespace
