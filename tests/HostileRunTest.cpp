// Every program run as a hostile user would run it: streams closed, outputs that are FIFOs, device
// nodes, folders or planted links, a data tree missing or holding bombs, readers that go away, and
// stop signals while it loads. One table a program; each row's outcome is its exit status, what it
// says on standard error, and what it leaves on disk.
#include "JpegScanBomb.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// One run of one program. The shell texts become a single bash script in the order setup, command,
// after, so a variable set in setup, such as FROM or STOPIN, holds for the rest.
struct Row {
    // Also names the row's folder and script, with each character other than a letter or digit
    // turned into '_': "velmora: SIGINT" gives velmora__SIGINT. Two names in one table must
    // therefore differ in more than punctuation.
    const char* name;
    // Shell commands run first, in the row's own folder $W.
    std::string setup;
    // Runs the program (see the helpers in preamble) and sets $status.
    std::string command;
    // The status as bash sees it. A stop gives 128 plus the signal number: 130 for SIGINT, 143 for
    // SIGTERM, 129 for SIGHUP. A program that SIGTERM kills before it has a handler gives 143 as
    // well, so it is the stop helper's complaint about missing handlers that tells the two apart.
    int status;
    // A text standard error must hold; empty: standard error must be empty; "*": anything.
    std::string says;
    // Standard error is that one line and nothing else.
    bool oneLine = false;
    // Shell tests run afterwards in $W; whatever they print is a failure.
    std::string after = "";
    // Set for the rows whose setup makes a device node with mknod, which needs root.
    bool rootOnly = false;
};

// The helpers every row's commands can use.
const char* const preamble = R"sh(
set -u
env_tools=(env LD_PRELOAD="$PRELOAD" SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy)
# Runs a program, its output to $W/out and $W/err, from the folder in $FROM (the top of the checkout,
# where data/ is, unless a row says otherwise).
run() { (cd "$FROM" && exec "${env_tools[@]}" "$@") > "$W/out" 2> "$W/err"; status=$?; }
# Starts a program, waits until it has its stop handlers, sends it SIG and waits for its end.
stop() {
  local sig=$1; shift
  (cd "$FROM" && exec "${env_tools[@]}" "$@") < "${STOPIN:-/dev/null}" > "$W/out" 2> "$W/err" & local pid=$!
  local caught=0
  for i in $(seq 1000); do
    local mask=$(awk '/^SigCgt/ {print $2}' /proc/$pid/status 2>/dev/null)
    if [[ -n $mask ]] && (( 0x$mask & 2 )); then caught=1; break; fi
    sleep 0.01
  done
  (( caught )) || echo "the program never set up its stop handlers"
  kill -$sig $pid
  wait $pid; status=$?
}
# A data tree in DIR: links to the checkout's files, apart from those matching the patterns given.
mkdata() {
  local dir=$1; shift
  mkdir -p "$dir/data/shaders" "$dir/data/textures"
  for f in "$SRC"/data/shaders/* "$SRC"/data/textures/* "$SRC"/data/arabiannights.mp3; do
    local rel=${f#$SRC/} skip=0
    for pattern in "$@"; do [[ $rel == $pattern ]] && skip=1; done
    (( skip )) || ln -s "$f" "$dir/$rel"
  done
}
# Names in $W other than the run's own files, sorted on one line.
left() { ls -A "$W" | grep -v -x -e out -e err -e status -e problems | sort | tr '\n' ' '; }
isvideo() { [[ $(head -c 8 "$1" | tail -c 4) == ftyp ]] || echo "$1 is no MP4 file"; }
ispng() { file "$1" | grep -q "PNG image data, $2" || echo "$1 is no $2 PNG: $(file "$1")"; }
)sh";

class HostileRunTest : public testing::Test {
protected:
    // Writes each row as a script, runs it and compares the files it leaves: status, err and
    // problems. The expectations are non-fatal, so a bad row does not keep later ones from
    // running.
    void runRows(const std::vector<Row>& rows)
    {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            if (row.rootOnly && geteuid() != 0)
                continue;
            if (std::string(row.name).rfind("example-", 0) == 0 && !*VELMORA_EXAMPLE_MESH)
                continue;
            std::string folder = row.name;
            std::replace_if(folder.begin(), folder.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
            const std::string w = scratch.makeDir(folder);
            // The script sits beside the row's folder, so checks that list what a program left
            // there do not see it.
            const std::string script = w + "/../" + folder + ".sh";
            // The variables come before the preamble, because env_tools reads PRELOAD as it is
            // defined, and FROM comes before the setup so that a setup can point it at another
            // data tree. The second cd brings the after part back to the row's folder. A command
            // that never sets status trips set -u, which ends the script without a number in the
            // status file.
            std::ofstream(script) << "W='" << w << "'\nSRC='" << VELMORA_SOURCE_DIR << "'\nFROM=\"$SRC\"\n"
                                  << "FRAME='" << VELMORA_FRAME_TOOL << "'\nCAPTURE='" << VELMORA_CAPTURE_TOOL << "'\n"
                                  << "TIMELINE='" << VELMORA_TIMELINE_TOOL << "'\nASSETS='" << VELMORA_ASSETS_TOOL << "'\n"
                                  << "MESH='" << VELMORA_EXAMPLE_MESH << "'\nVELMORA='" << VELMORA_DEMO << "'\n"
                                  << "PRELOAD='" << VELMORA_PRELOAD << "'\n"
                                  << preamble << "cd \"$W\"\n"
                                  << row.setup << "\n" << row.command << "\necho $status > \"$W/status\"\ncd \"$W\"\n"
                                  << row.after << "\n";
            // Both streams go to problems, so a shell error fails the row just as a text printed
            // by a check does. The script's exit status is not compared, as it may be that of a
            // closing grep that rightly found nothing.
            const int shell = std::system(("bash '" + script + "' > '" + w + "/problems' 2>&1").c_str());
            EXPECT_TRUE(WIFEXITED(shell)) << "the script itself was killed";
            const std::string status = read(w + "/status");
            const std::string errors = read(w + "/err");
            EXPECT_EQ(status, std::to_string(row.status) + "\n") << errors;
            // A row that closes standard error or pipes it away makes no err file, and the empty
            // text read for it passes here.
            if (row.says.empty()) {
                EXPECT_EQ(errors, "");
            } else if (row.says != "*") {
                // Found anywhere in the text, so a row can leave out the scratch path inside a
                // message; a trailing newline in says pins the end of the line.
                EXPECT_NE(errors.find(row.says), std::string::npos) << errors;
            }
            if (row.oneLine) {
                EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
            }
            // Nothing raw from the terminal's control set reaches standard error.
            EXPECT_EQ(errors.find('\x1b'), std::string::npos) << errors;
            EXPECT_EQ(read(w + "/problems"), "");
        }
    }

    // A file that cannot be opened gives the same empty text as an empty file, so emptiness does
    // not prove that it exists.
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Puts the file in the scratch directory itself, where a setup running in its row's folder
    // finds it as ../name.
    void write(const std::string& name, const std::vector<unsigned char>& bytes) { scratch.write(name, bytes); }

    // googletest makes a new fixture object for each test, so only the rows of one table share
    // these files.
    ScratchDir scratch;
};

// A short capture: 3 frames of 64x36.
const std::string capture = "run \"$CAPTURE\" --size 64x36 --fps 10 --from 30 --to 30.3 ";

} // namespace

// An OUT that is no regular file must be refused, and a link is judged by what it points to.
// Missing data is graded: without shaders the run ends with 1, without the track it ends with 0, a
// warning and a silent video. The shader row names one file and "3 more", so its text must change
// when the number of shader files needed does.
TEST_F(HostileRunTest, VelmoraCapture)
{
    // At 10 frames a second, 30 to 30.3 is 3 frames, hence "0.300 s" in the -y row. left puts a
    // space after each name, so 'v.mp4 ' means the video and nothing else. With standard error
    // closed, the next file opened can get its descriptor, so the first row searches the video for
    // progress lines. In the last row PIPESTATUS[0] is the capture's status, not that of head.
    runRows({
        {"standard error closed", "",
         "(cd \"$FROM\" && exec \"${env_tools[@]}\" \"$CAPTURE\" --size 64x36 --fps 10 --from 30 --to 30.3 \"$W/v.mp4\" "
         "2>&-) > \"$W/out\"; status=$?",
         0, "", false, "isvideo v.mp4; grep -q -a velmora-capture v.mp4 && echo 'progress lines in the video'; left"
                       " | grep -v -x 'v.mp4 ' "},
        {"a FIFO as OUT", "mkfifo f.mp4", capture + "\"$W/f.mp4\"", 1, "f.mp4: not a regular file (a FIFO)\n", true,
         "[[ -p f.mp4 ]] || echo 'the FIFO is gone'; [[ $(left) == 'f.mp4 ' ]] || left"},
        {"a device node as OUT", "mknod null.mp4 c 1 3", capture + "\"$W/null.mp4\"", 1,
         "null.mp4: not a regular file (a character device)\n", true,
         "[[ -c null.mp4 ]] || echo 'the node is gone'; [[ $(left) == 'null.mp4 ' ]] || left", true},
        {"a folder as OUT", "mkdir d.mp4", capture + "\"$W/d.mp4\"", 1, "d.mp4: not a regular file (a directory)\n", true,
         "[[ $(left) == 'd.mp4 ' ]] || left"},
        {"a link to a FIFO as OUT", "mkfifo f; ln -s f l.mp4", capture + "\"$W/l.mp4\"", 1,
         "l.mp4: not a regular file (a FIFO), through a symbolic link\n", true},
        {"an existing OUT without -y", "echo old > v.mp4", capture + "\"$W/v.mp4\"", 1,
         "v.mp4: already exists (-y replaces it)\n", true, "[[ $(cat v.mp4) == old ]] || echo 'v.mp4 changed'"},
        {"an existing OUT with -y", "echo old > v.mp4", capture + "-y \"$W/v.mp4\"", 0, "frames (0.300 s)", false,
         "isvideo v.mp4; [[ $(left) == 'v.mp4 ' ]] || left"},
        {"a size beyond the memory", "", "run \"$CAPTURE\" --size 16000x16000 \"$W/v.mp4\"", 1,
         "velmora-capture: --size 16000x16000: needs about 104.5 GB of memory", true, "[[ -z $(left) ]] || left"},
        {"a size beyond the encoder", "", "run \"$CAPTURE\" --size 16384x16384 \"$W/v.mp4\"", 1,
         "velmora-capture: --size 16384x16384: beyond the H.264 encoder's picture size", true, "[[ -z $(left) ]] || left"},
        {"no data", "mkdir empty; FROM=$W/empty", capture + "\"$W/v.mp4\"", 1,
         "velmora-capture: data/: no such folder here (scripts/data.sh makes it; run from the top of the checkout)\n",
         true, "[[ $(left) == 'empty ' ]] || left"},
        {"only the shaders missing", "mkdata d 'data/shaders/*'; FROM=$W/d", capture + "\"$W/v.mp4\"", 1,
         "velmora-capture: data/shaders/ubershader.vs: cannot open: No such file or directory (and 3 more files of "
         "data/); scripts/data.sh makes data/\n",
         true, "[[ $(left) == 'd ' ]] || left"},
        {"a FIFO as the track", "mkdata d data/arabiannights.mp3; mkfifo d/data/arabiannights.mp3; FROM=$W/d",
         capture + "\"$W/v.mp4\"", 0,
         "velmora-capture: warning: data/arabiannights.mp3: not a regular file (a FIFO); the video has no sound\n",
         false, "isvideo v.mp4"},
        {"no track", "mkdata d data/arabiannights.mp3; FROM=$W/d", capture + "\"$W/v.mp4\"", 0,
         "velmora-capture: warning: data/arabiannights.mp3: cannot open: No such file or directory; the video has no "
         "sound\n",
         false, "isvideo v.mp4"},
        {"escapes in the arguments", "", capture + "--preset $'\\e[31mred' \"$W/v.mp4\"", 2,
         "velmora-capture: --preset \\x1b[31mred: not an x264 preset", true},
        {"SIGINT while loading", "", "stop INT \"$CAPTURE\" --size 64x36 --from 30 --to 31 \"$W/v.mp4\"", 130, "", false,
         "[[ -z $(left) ]] || left"},
        {"SIGTERM while loading", "", "stop TERM \"$CAPTURE\" --size 64x36 --from 30 --to 31 \"$W/v.mp4\"", 143, "",
         false, "[[ -z $(left) ]] || left"},
        {"SIGHUP while loading", "", "stop HUP \"$CAPTURE\" --size 64x36 --from 30 --to 31 \"$W/v.mp4\"", 129, "", false,
         "[[ -z $(left) ]] || left"},
        {"the reader going away", "",
         "(cd \"$FROM\" && exec \"${env_tools[@]}\" \"$CAPTURE\" --size 64x36 --fps 10 --from 30 --to 30.3 \"$W/v.mp4\") "
         "2>&1 | head -c 1 > /dev/null; status=${PIPESTATUS[0]}",
         0, "", false, "isvideo v.mp4; [[ $(left) == 'v.mp4 ' ]] || left"},
    });
}

// stop polls the SigCgt mask for the value 2, the bit of SIGINT (signal n has bit n - 1), for
// about 10 seconds at least. It does so for SIGTERM and SIGHUP too, so a program must have those
// handlers in place by then. The stop rows here also require that "loaded in" was not printed: the
// signal has to end the loading itself.
TEST_F(HostileRunTest, VelmoraFrame)
{
    // The row expects 2002 scans to be counted in this file, against a limit of 33. Its setup has
    // mkdata leave out the names it replaces, because cp onto a link would overwrite the
    // checkout's own file.
    write("logo-bomb.jpg", jpegScanBomb(16000, 16000, 2000));
    // Expected to fail by another check, on more than 500 scans while decoding. Either picture is
    // given up but the run goes on, to status 0 and a complete frame.
    write("photo-bomb.jpg", jpegScanBomb(1728, 1152, 1080000));
    std::string macroBomb = "#version 410 core\nout vec4 colour;\n#define A0 1.0\n";
    // Each macro names the one before twice, so A1 holds 2 copies of A0, A2 holds 4 and A40 holds
    // 2 to the power 40. With brackets and plus signs counted, A18 comes to 1048573 tokens and A19
    // to 2097149, so the chain passes the 1048576 of the expected message long before its end.
    for (int i = 1; i <= 40; ++i)
        macroBomb += "#define A" + std::to_string(i) + " (A" + std::to_string(i - 1) + "+A" + std::to_string(i - 1) + ")\n";
    // The use in main is what makes a preprocessor expand the chain; the definitions alone expand
    // nothing.
    macroBomb += "void main() { colour = vec4(A40); }\n";
    scratch.write("macro-bomb.fs", macroBomb);
    // Rows append times in seconds. A frame is named by its time in milliseconds, in six digits,
    // so 1 gives frame_001000.png.
    const std::string frame = "run \"$FRAME\" --size 64x36 --out \"$W/f\" ";
    // 40.0004 and 39.9996 s are 40000.4 and 39999.6 ms; both round to 40000, so the three times
    // name one frame and nothing may be written. "115 more" stands for 116 missing photos and
    // changes with their number. When the reader goes away, the failed standard output makes the
    // status 1, yet all three frames must be there.
    runRows({
        {"standard error closed", "",
         "(cd \"$FROM\" && exec \"${env_tools[@]}\" \"$FRAME\" --size 64x36 --out \"$W/f\" 1 2>&-) > \"$W/out\"; "
         "status=$?",
         0, "", false, "ispng f/frame_001000.png '64 x 36'; [[ $(ls -A f) == frame_001000.png ]] || ls -A f"},
        {"standard input closed", "",
         "(cd \"$FROM\" && exec \"${env_tools[@]}\" \"$FRAME\" --size 64x36 --out \"$W/f\" 1 <&-) > \"$W/out\" "
         "2> \"$W/err\"; status=$?",
         0, "", false, "ispng f/frame_001000.png '64 x 36'"},
        {"a FIFO as a frame", "mkdir f; mkfifo f/frame_001000.png", frame + "1", 1,
         "f/frame_001000.png: not a regular file (a FIFO)\n", true,
         "[[ -p f/frame_001000.png ]] || echo 'the FIFO is gone'; [[ $(ls -A f) == frame_001000.png ]] || ls -A f"},
        {"a device node as a frame", "mkdir f; mknod f/frame_001000.png c 1 3", frame + "1", 1,
         "f/frame_001000.png: not a regular file (a character device)\n", true,
         "[[ -c f/frame_001000.png ]] || echo 'the node is gone'", true},
        {"a planted part link", "mkdir f; echo precious > victim; ln -s ../victim f/frame_001000.png.part", frame + "1", 0,
         "", false,
         "[[ $(cat victim) == precious ]] || echo 'written through the link'; ispng f/frame_001000.png '64 x 36'; "
         "[[ -L f/frame_001000.png.part ]] || echo 'the link was moved'"},
        {"an existing frame under -n", "mkdir f; echo old > f/frame_001000.png", frame + "-n 1", 1,
         "f/frame_001000.png: already exists (-y replaces it)\n", true,
         "[[ $(cat f/frame_001000.png) == old ]] || echo 'the frame changed'"},
        {"two times naming one frame", "", frame + "40 40.0004 39.9996", 2,
         "velmora-frame: \"40\" and \"40.0004\" both name frame_040000.png\n", true, "[[ -z $(left) ]] || left"},
        {"no data", "mkdir empty; FROM=$W/empty", frame + "1", 1,
         "velmora-frame: data/: no such folder here (scripts/data.sh makes it; run from the top of the checkout)\n", true,
         "[[ $(left) == 'empty ' ]] || left"},
        {"no photos", "mkdata d 'data/textures/IMG_*'; FROM=$W/d", frame + "1", 1,
         "velmora-frame: data/textures/IMG_9350.JPG: cannot open: No such file or directory (and 115 more files of "
         "data/); scripts/data.sh makes data/\n",
         true},
        {"an unreadable logo", "mkdata d data/textures/duskmere.jpg; mkdir d/data/textures/duskmere.jpg; FROM=$W/d",
         frame + "1", 1, "velmora-frame: data/textures/duskmere.jpg: not a regular file (a directory); scripts/data.sh",
         true},
        {"JPEG scan bombs as the logo and a photo",
         "mkdata d data/textures/duskmere.jpg data/textures/IMG_9350.JPG; cp ../logo-bomb.jpg "
         "d/data/textures/duskmere.jpg; cp ../photo-bomb.jpg d/data/textures/IMG_9350.JPG; FROM=$W/d",
         frame + "1", 0,
         "Texture::decodeJPEG(): data/textures/duskmere.jpg: 2002 scans, a 16000x16000 image may have at most 33\n",
         false,
         "grep -q 'IMG_9350.JPG: cannot decode: Progressive JPEG image has more than 500 scans' err || cat err; "
         "ispng f/frame_001000.png '64 x 36'"},
        {"a shader macro bomb",
         "mkdata d data/shaders/ubershader.fs; cp ../macro-bomb.fs d/data/shaders/ubershader.fs; FROM=$W/d",
         frame + "1", 0,
         "Shader::Shader(): data/shaders/ubershader.fs: its macros expand to more than 1048576 tokens; not compiled\n",
         false, "ispng f/frame_001000.png '64 x 36'"},
        {"SIGINT while loading", "", "stop INT \"$FRAME\" --size 64x36 --out \"$W/f\" 1", 130, "", false,
         "grep -q 'loaded in' out && echo 'acted on after loading'; [[ ! -e f || -z $(ls -A f) ]] || ls -A f"},
        {"SIGTERM while loading", "", "stop TERM \"$FRAME\" --size 64x36 --out \"$W/f\" 1", 143, "", false,
         "grep -q 'loaded in' out && echo 'acted on after loading'; [[ ! -e f || -z $(ls -A f) ]] || ls -A f"},
        {"SIGHUP while loading", "", "stop HUP \"$FRAME\" --size 64x36 --out \"$W/f\" 1", 129, "", false,
         "grep -q 'loaded in' out && echo 'acted on after loading'; [[ ! -e f || -z $(ls -A f) ]] || ls -A f"},
        {"the reader going away", "",
         "(cd \"$FROM\" && exec \"${env_tools[@]}\" \"$FRAME\" --size 64x36 --out \"$W/f\" 1 2 3) 2> \"$W/err\" | "
         "true; status=${PIPESTATUS[0]}",
         1, "velmora-frame: standard output: cannot write: Broken pipe\n", true,
         "for t in 001000 002000 003000; do ispng f/frame_$t.png '64 x 36'; done; [[ $(ls -A f | wc -l) == 3 ]] || ls "
         "-A f"},
    });
}

// The row that waits for input opens its FIFO for reading and writing on descriptor 3, so the
// program's own open does not block and no end of input arrives before the signal. stop opens
// STOPIN before it changes folder, which is why the relative name works. In the first row the
// timeline is the second of three commands, hence PIPESTATUS[1].
TEST_F(HostileRunTest, VelmoraTimelineAssetsExamplesAndTheDemo)
{
    // The row without a display does not use env_tools, which would choose the offscreen driver
    // and so let the demo start. "*" in the assets SIGTERM row allows any messages; what counts is
    // that no part file stays behind. A bad argument gives 1 from the timeline but 2 from the
    // assets tool, so check the status when copying a row.
    runRows({
        {"velmora-timeline: the reader going away", "",
         "seq 1 100000 | \"$TIMELINE\" 2> \"$W/err\" | head -1 > /dev/null; status=${PIPESTATUS[1]}", 1,
         "velmora-timeline: standard output: cannot write: Broken pipe\n", true},
        {"velmora-timeline: SIGTERM while it waits for input", "mkfifo in; exec 3<> in; STOPIN=in",
         "stop TERM \"$TIMELINE\"", 143, ""},
        {"velmora-timeline: escapes in the arguments", "", "run \"$TIMELINE\" $'\\e]0;title\\a'", 1,
         "velmora-timeline: \"\\x1b]0;title\\x07\": not a number of seconds\n", true},
        {"velmora-assets: a planted part link", "mkdir -p a/textures; echo precious > victim; ln -s ../../victim "
                                                "a/textures/duskmere.jpg.part",
         "run \"$ASSETS\" --only duskmere \"$W/a\"", 0, "picture: ", false,
         "[[ $(cat victim) == precious ]] || echo 'written through the link'; [[ -L a/textures/duskmere.jpg.part ]] || "
         "echo 'the link was moved'; [[ -f a/textures/duskmere.jpg && ! -L a/textures/duskmere.jpg ]] || echo 'no "
         "logo'"},
        {"velmora-assets: a FIFO as an output", "mkdir -p a/textures; mkfifo a/textures/preface.jpg",
         "run \"$ASSETS\" --only preface \"$W/a\"", 1, "a/textures/preface.jpg: not a regular file (a FIFO)\n", false,
         "[[ -p a/textures/preface.jpg ]] || echo 'the FIFO is gone'; [[ $(ls -A a/textures) == preface.jpg ]] || ls -A "
         "a/textures"},
        {"velmora-assets: SIGTERM while it works", "", "stop TERM \"$ASSETS\" --only music,duskmere \"$W/a\"", 143, "*",
         false, "[[ ! -e a ]] || { find a -name '*.part' | grep . && echo 'part files left'; }"},
        {"velmora-assets: escapes in the arguments", "", "run \"$ASSETS\" --only $'\\e[2J' \"$W/a\"", 2,
         "velmora-assets: --only: \\x1b[2J is not a photo number", true},
        {"example-mesh: a FIFO as a frame", "mkfifo frame_001000.png", "run \"$MESH\" frame --out \"$W\" 1", 1,
         "frame_001000.png: not a regular file (a FIFO)\n", true,
         "[[ -p frame_001000.png ]] || echo 'the FIFO is gone'"},
        {"example-mesh: a device node as a frame", "mknod frame_001000.png c 1 3", "run \"$MESH\" frame --out \"$W\" 1",
         1, "frame_001000.png: not a regular file (a character device)\n", true,
         "[[ -c frame_001000.png ]] || echo 'the node is gone'", true},
        {"velmora: no display and no XDG_RUNTIME_DIR", "",
         "(cd \"$FROM\" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u SDL_VIDEODRIVER "
         "LD_PRELOAD=\"$PRELOAD\" SDL_AUDIODRIVER=dummy \"$VELMORA\") > \"$W/out\" 2> \"$W/err\"; status=$?",
         1, "velmora: no display: ", true},
        {"velmora: SIGINT", "", "stop INT \"$VELMORA\"", 130, ""},
        {"velmora: SIGTERM", "", "stop TERM \"$VELMORA\"", 143, ""},
        {"velmora: SIGHUP", "", "stop HUP \"$VELMORA\"", 129, ""},
    });
}
