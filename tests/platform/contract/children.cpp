// Child processes: the program file held from its check to its start, the arguments and pipes,
// ending, held starts, and which children end with the process that started them.
#include <fstream>
#include <iterator>

#include "platform/contract/backend.h"

namespace platform_contract {
namespace {

using namespace std::chrono_literals;
using platform::ChildOptions;

// Everything a pipe gives until its end.
std::string read_to_end(platform::ReadPipe& pipe) {
  std::string text;
  std::uint8_t buffer[4096];
  for (;;) {
    auto got = pipe.read(buffer);
    // A read error ends the loop just as the end of the pipe does, so the caller gets the text so
    // far and sees a failure only as missing output.
    if (!got.ok() || *got == 0) return text;
    text.append(reinterpret_cast<const char*>(buffer), *got);
  }
}

// The helpers record a failure and return null instead of stopping the test, so a test must assert
// on what they return before using it.
class ChildrenContract : public Contract {
 protected:
  platform::Children& children() { return system().children; }

  std::unique_ptr<platform::ProgramFile> open(const std::filesystem::path& path) {
    auto program = children().open_program(path);
    // The message is evaluated only when the check fails, so error() is never asked of a success.
    EXPECT_TRUE(program.ok()) << program.error().message;
    return program.ok() ? std::move(*program) : nullptr;
  }

  // Starts the task's program with its arguments and these after them.
  std::unique_ptr<platform::Child> start(Task task, const std::vector<std::string>& more = {},
                                         const ChildOptions& options = {}) {
    Program program = backend().program(task);
    auto file = open(program.path);
    if (!file) return nullptr;
    // The task's own arguments stay in front, since they are what makes the program do the task.
    program.arguments.insert(program.arguments.end(), more.begin(), more.end());
    // The program file is let go when this function returns, so a child, even a held one that is
    // resumed later, has to manage without it.
    auto child = children().start(*file, program.arguments, options);
    EXPECT_TRUE(child.ok()) << child.error().message;
    return child.ok() ? std::move(*child) : nullptr;
  }
};

TEST_F(ChildrenContract, ArgumentsArriveAsGivenAndBothPipesCarryOutput) {
  // Each argument is one that joining into a single command line could spoil: a space splits, an
  // empty one vanishes, quotes and backslashes can escape each other, and the last is not ASCII.
  const std::vector<std::string> arguments{"plain",   "two words", "", "quote\"inside", "trailing\\",
                                           "back\\\\slash\\\"quote", "Привет"};
  auto child = start(Task::echo, arguments);
  ASSERT_TRUE(child);
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  ASSERT_TRUE(out && err);
  EXPECT_EQ(child->take_stdout(), nullptr);  // handed out once
  EXPECT_EQ(child->take_stderr(), nullptr);
  std::string expected;
  for (const std::string& argument : arguments) expected += "[" + argument + "]\n";
  // Reading one pipe to its end before the other works because standard error carries a single
  // short line, which fits in the pipe's buffer; a child blocked on a full one would never close
  // its standard output.
  EXPECT_EQ(read_to_end(*out), expected);
  EXPECT_EQ(read_to_end(*err), "to error\n");
  EXPECT_EQ(*child->wait(), 7);
  // The exit code is kept after the wait, so asking again gives 7 and not an error.
  EXPECT_EQ(*child->try_wait(), std::optional<int>(7));
}

TEST_F(ChildrenContract, AKilledChildReportsItsEndAndARunningOneNone) {
  auto child = start(Task::hold);
  ASSERT_TRUE(child);
  auto out = child->take_stdout();
  std::uint8_t first[8];
  // This read blocks until the task has written its line, so the checks below meet a program that
  // is really running.
  ASSERT_GT(*out->read(first), 0u);  // it runs
  EXPECT_EQ(*child->try_wait(), std::nullopt);
  ASSERT_TRUE(child->kill().ok());
  // A killed child counts as exit code 1 on every back end, not as 128 plus a signal number.
  EXPECT_EQ(*child->wait(), 1);
}

TEST_F(ChildrenContract, KillingAnEndedChildIsNoError) {
  auto child = start(Task::echo);
  ASSERT_TRUE(child);
  // Waiting first makes sure that the kill below comes after the end. The unread pipes cannot hold
  // the child up, as without extra arguments it writes one short line.
  EXPECT_EQ(*child->wait(), 7);
  const auto killed = child->kill();
  EXPECT_TRUE(killed.ok()) << killed.error().message;
}

// Only a program of this system's own format and processor counts: this test program's own
// bytes do, cut or altered ones do not.
TEST_F(ChildrenContract, OnlyAProgramOfThisSystemIsAProgramImage) {
  std::ifstream in(backend().own_program(), std::ios::binary);
  const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(image.empty());
  EXPECT_TRUE(children().is_program_image(image));
  // Both cuts, 40 and 60 bytes, keep the signature but end inside the first header, which takes 64
  // bytes in a Windows image and in a 64-bit ELF file.
  for (const std::size_t cut : {40, 0x3c}) {
    EXPECT_FALSE(children().is_program_image(std::vector<std::uint8_t>(image.begin(), image.begin() + cut))) << cut;
  }
  std::vector<std::uint8_t> altered = image;
  // Flips one bit of the signature's first byte: 0x7F becomes 0x5F in an ELF file, 0x4D becomes
  // 0x6D in a Windows image.
  altered[0] ^= 0x20;
  EXPECT_FALSE(children().is_program_image(altered));
  EXPECT_FALSE(children().is_program_image(backend().for_another_processor(image)));
  auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  EXPECT_FALSE(children().is_program_image(bytes("#!/bin/sh\necho a script\n")));
  // The length is given because the text holds a zero byte, at which a view made from the bare
  // literal would stop after 3 of the 20 bytes.
  EXPECT_FALSE(children().is_program_image(bytes(std::string_view("MZ\x90\x00 a Windows image", 20))));
  EXPECT_FALSE(children().is_program_image(bytes(std::string(300000, 'p'))));
}

TEST_F(ChildrenContract, TheProgramFileIsHeldAgainstWritesUntilItGoes) {
  const std::filesystem::path copy = backend().folder() / "held-program";
  std::filesystem::copy_file(backend().own_program(), copy);
  auto program = open(copy);
  ASSERT_TRUE(program);
  // Opening for both reading and writing neither creates nor truncates, so the attempt leaves the
  // copy as it was.
  EXPECT_FALSE(std::fstream(copy, std::ios::in | std::ios::out | std::ios::binary).is_open());
  program.reset();
  // The same open now succeeds, which shows that the hold refused it before and not the file's
  // permissions.
  EXPECT_TRUE(std::fstream(copy, std::ios::in | std::ios::out | std::ios::binary).is_open());
}

TEST_F(ChildrenContract, TheProgramFileReadsWholeAndAMissingOneFails) {
  const std::filesystem::path copy = backend().folder() / "read-program";
  std::filesystem::copy_file(backend().own_program(), copy);
  auto program = open(copy);
  ASSERT_TRUE(program);
  EXPECT_EQ(program->path(), copy);
  auto bytes = program->read_all();
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  EXPECT_EQ(bytes->size(), std::filesystem::file_size(copy));
  // The hold goes before the removal, which a system may refuse for an open file.
  program.reset();
  std::filesystem::remove(copy);
  const auto missing = children().open_program(copy);
  ASSERT_FALSE(missing.ok());
  // File not found is 2 both as a Windows error and as ENOENT, so the number needs no question to
  // the back end.
  EXPECT_EQ(missing.error().code, 2);
}

// What is no program, and a working folder that is not there, fail the start itself.
TEST_F(ChildrenContract, AStartThatCannotRunFails) {
  const std::filesystem::path plain = backend().folder() / "plain";
  std::ofstream(plain) << "text";
  // Opening does not look at the content: a text file opens, and only the start refuses it.
  auto unusable = open(plain);
  ASSERT_TRUE(unusable);
  ChildOptions options;
  options.pipe_output = false;
  EXPECT_FALSE(children().start(*unusable, {}, options).ok()) << "a file that is no program";

  Program program = backend().program(Task::echo);
  auto file = open(program.path);
  ASSERT_TRUE(file);
  // The program itself is a working one, so only the folder can make this start fail.
  options.working_directory = backend().folder() / "missing";
  EXPECT_FALSE(children().start(*file, program.arguments, options).ok()) << "a folder that does not exist";
}

// A held child runs its program only once resumed, and is resumed once.
TEST_F(ChildrenContract, AHeldChildRunsOnlyWhenResumed) {
  // The touch task creates this file, so its presence tells whether the program has run.
  const std::filesystem::path marker = backend().folder() / "ran";
  ChildOptions options;
  options.pipe_output = false;
  options.held = true;
  auto child = start(Task::touch, {marker.string()}, options);
  ASSERT_TRUE(child);
  auto waiting = child->try_wait();
  ASSERT_TRUE(waiting.ok());
  EXPECT_FALSE(waiting->has_value()) << "held, not ended";
  EXPECT_FALSE(std::filesystem::exists(marker));
  ASSERT_TRUE(child->resume().ok());
  auto code = child->wait();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_FALSE(child->resume().ok()) << "only once";

  // The marker is there already from the first run, so this part relies on the exit code alone.
  options.held = false;
  auto free = start(Task::touch, {marker.string()}, options);
  ASSERT_TRUE(free);
  EXPECT_FALSE(free->resume().ok()) << "a child that was not held";
  EXPECT_EQ(*free->wait(), 0);
}

// A program started for this process's work ends when this process is killed; one started to
// outlive it does not.
TEST_F(ChildrenContract, ChildrenForThisProcessEndWithItOthersOutliveIt) {
  for (const bool ends : {true, false}) {
    SCOPED_TRACE(ends ? "ends with it" : "outlives it");
    auto parent = backend().start(ends ? "start-holder" : "start-survivor", "");
    const std::string said = parent->hear();
    // An empty line means that the parent has gone, and std::stoul would throw on it.
    ASSERT_FALSE(said.empty());
    const auto grandchild = static_cast<std::uint32_t>(std::stoul(said));
    EXPECT_FALSE(backend().ended(grandchild, 0ms));
    parent->kill();
    // The parent has to be gone before the survivor is checked, or a child about to end with it
    // could still pass as running.
    parent->wait();
    if (ends) {
      EXPECT_TRUE(backend().ended(grandchild, 60s));
    } else {
      EXPECT_FALSE(backend().ended(grandchild, 0ms));
      // Nothing else ends the survivor, so the test does it and makes sure that it is gone.
      backend().end(grandchild);
      EXPECT_TRUE(backend().ended(grandchild, 60s));
    }
  }
}

}  // namespace
}  // namespace platform_contract
