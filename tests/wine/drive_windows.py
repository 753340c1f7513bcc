"""Drives the Windows program under Wine as a person would, as tests/e2e/drive.py drives the
Linux one, and checks the disk after each step: a Mix across drives (D:, a folder on another
Linux file system), taken back by "ย้อนกลับ" and by Ctrl+Z; then, on a slow stick G: (root),
the progress window read off the screen and the four ways of stopping a Mix.

Wine offers no accessibility interface, so the program is read as a person reads it: its
boxes by Ctrl+C, which a Windows message box answers with its title and text on the
clipboard, and its progress window by reading its picture (tesseract, Thai and English).
Buttons and fields are clicked at their place in the window.

    drive_windows.py PROGRAM OUT WORK    (run by gui.sh with DISPLAY and WINEPREFIX set, under
                                          a window manager)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import drive  # noqa: E402  (PROGRAM and OUT are its first two arguments too)
from drive import check, make_photos, shot, wait_for, xdotool  # noqa: E402

PROGRAM, OUT, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
TITLE = drive.TITLE
PREFIX = os.environ["WINEPREFIX"]
# Where the window's parts lie, from its client area's top left corner (Arial's metric twin at
# 14 points, as the prefix gives it).
MIX_TAB = (179, 15)
SOURCE, DESTINATION = (420, 63), (420, 129)
START = {"split": (495, 234), "mix": (456, 188)}
UNDO = {"split": (751, 234), "mix": (712, 188)}


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def give_drive(letter, folder):
    """Maps a Linux folder to a Wine drive letter."""
    link = os.path.join(PREFIX, "dosdevices", letter.lower() + ":")
    if os.path.islink(link):
        os.remove(link)
    os.symlink(folder, link)


def window_id(title, timeout=30.0):
    pattern = "^" + re.escape(title) + "$"
    return wait_for(lambda: subprocess.run(["xdotool", "search", "--name", pattern], capture_output=True,
                                           text=True).stdout.split()[:1] or None, "the window '%s'" % title,
                    timeout)[0]


def showing(title):
    pattern = "^" + re.escape(title) + "$"
    return bool(subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                               capture_output=True, text=True).stdout.strip())


def client_area(window):
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, check=True).stdout
    values = dict((k.strip(), v.strip()) for k, _, v in (l.partition(":") for l in info.splitlines()))
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


class Program:
    """vlirn.exe under Wine, its main window moved fully onto the screen."""

    def __init__(self):
        self.log = open(os.path.join(OUT, "wine-runs.log"), "ab")
        self.process = subprocess.Popen(["wine", PROGRAM], stdout=self.log, stderr=subprocess.PIPE)
        # Wine starts its own services first; a busy machine takes a while.
        self.window = window_id(TITLE, 120)
        time.sleep(1)
        xdotool("windowmove", "--sync", self.window, "0", "30")
        time.sleep(0.5)
        self.page = "split"

    def at(self, place):
        x, y, _, _ = client_area(self.window)
        return x + place[0], y + place[1]

    def click(self, place):
        x, y = self.at(place)
        xdotool("mousemove", "--sync", str(x), str(y), "click", "1")
        time.sleep(0.3)

    def to_mix_page(self):
        self.click(MIX_TAB)
        self.page = "mix"

    def type_into(self, place, text):
        self.click(place)
        xdotool("key", "ctrl+a", "BackSpace")
        xdotool("type", "--delay", "10", text)
        time.sleep(0.2)

    def mix(self, source, destination):
        self.type_into(SOURCE, source)
        self.type_into(DESTINATION, destination)
        self.click(START[self.page])

    def undo_button(self):
        self.click(UNDO[self.page])

    def ctrl_z(self):
        xdotool("windowactivate", "--sync", self.window)
        time.sleep(0.3)
        xdotool("key", "ctrl+z")

    def end(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def answer_box(title, picture):
    """Waits for the box titled `title`, takes its picture, copies its text with Ctrl+C and
    presses ตกลง (Return); returns the text, as it reads (without the break points between Thai words)."""
    box = window_id(title, 60)
    time.sleep(0.5)
    shot(picture)
    subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], check=True)
    xdotool("windowactivate", "--sync", box)
    xdotool("key", "ctrl+c")
    copied = wait_for(lambda: subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                                             text=True).stdout or None, "the box's text on the clipboard")
    xdotool("key", "Return")
    wait_for(lambda: None if showing(title) else True, "the '%s' box to close" % title)
    parts = copied.replace("\r", "").replace("\u200b", "").split("---------------------------\n")
    # ---, title, ---, text, ---, buttons, --- [details ---]
    return parts[2].strip() if len(parts) > 2 else copied


def stop_and_close():
    """Answers the question that closing the main window mid-run asks with "หยุดและปิดโปรแกรม",
    one Tab away from the default "ทำงานต่อ"; returns the question's text."""
    title = "ปิดโปรแกรม"
    box = window_id(title, 30)
    time.sleep(0.5)
    shot("windows-box-close-question.png")
    subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], check=True)
    xdotool("windowactivate", "--sync", box)
    xdotool("key", "ctrl+c")
    copied = wait_for(lambda: subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                                             text=True).stdout or None, "the question's text on the clipboard")
    xdotool("key", "Tab", "space")
    wait_for(lambda: None if showing(title) else True, "the question to close")
    parts = copied.replace("\r", "").replace("\u200b", "").split("---------------------------\n")
    return parts[2].strip() if len(parts) > 2 else copied


def picture_of(window, name, top_only=0):
    """The window's picture on screen, saved as `name` in OUT."""
    x, y, w, h = client_area(window)
    if top_only:
        h = min(h, top_only)
    picture = os.path.join(OUT, name)
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", picture], check=True)
    return picture


def text_in(picture):
    """The text in a picture, read by tesseract at twice the size."""
    larger = picture[:-len(".png")] + "-200.png"
    subprocess.run(["convert", picture, "-resize", "200%", larger], check=True)
    read = subprocess.run(["tesseract", larger, "-", "-l", "tha+eng"], capture_output=True, text=True)
    os.remove(larger)
    # Tesseract gives sara am as nikhahit and sara aa.
    return read.stdout.replace("\u0e4d\u0e32", "\u0e33")


def read_screen(window, name, top_only=0):
    return text_in(picture_of(window, name, top_only))


def contents_of(folder):
    """Every file below `folder`: its path from there, and its bytes."""
    found = {}
    for top, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(top, name), "rb") as f:
                found[os.path.relpath(os.path.join(top, name), folder)] = f.read()
    return found


def tree_of(folder):
    return sorted(os.path.relpath(os.path.join(top, d), folder) for top, dirs, _ in os.walk(folder) for d in dirs)


def across_drives(drive_d):
    """A Mix from Z: to D:, taken back by its button; the same Mix again, taken back by Ctrl+Z."""
    albums = os.path.join(WORK, "albums")
    for folder, count in (("a", 5), ("b", 4), ("b/c", 3)):
        os.makedirs(os.path.join(albums, folder))
        for i in range(count):
            with open(os.path.join(albums, folder, "IMG_%04d.JPG" % i), "w") as f:
                f.write("%s %d" % (folder, i))
    os.makedirs(os.path.join(albums, "empty"))
    before, folders = contents_of(albums), tree_of(albums)
    program = Program()
    combined = "ALL_%s_A12" % time.strftime("%d%m%y")
    out = os.path.join(drive_d, "out")
    try:
        program.to_mix_page()
        shot("windows-mix-page.png")
        for way in ("ย้อนกลับ", "Ctrl+Z"):
            program.mix(windows_path(albums), "D:\\out")
            said = answer_box("Success", "windows-box-mix.png")
            check(said == "รวมภาพทั้งหมด 12 รูปไว้ในโฟลเดอร์ '%s' เรียบร้อยแล้ว!" % combined,
                  "%s: the Mix's box: %s" % (way, said))
            moved = contents_of(os.path.join(out, combined)) if os.path.isdir(os.path.join(out, combined)) else {}
            check(sorted(os.listdir(out)) == [combined] and sorted(moved.values()) == sorted(before.values()),
                  "%s: the 12 files on D: in %s, as they were" % (way, combined))
            check(not os.path.exists(albums), "%s: the emptied source folder is gone" % way)
            if way == "ย้อนกลับ":
                program.undo_button()
            else:
                program.ctrl_z()
            said = answer_box("Success", "windows-box-undo.png")
            check(said == "ย้ายกลับที่เดิมแล้ว 12 ไฟล์", "%s: the undo's box: %s" % (way, said))
            check(os.path.isdir(albums) and contents_of(albums) == before and tree_of(albums) == folders,
                  "%s: every file back at its place, the removed folders made again" % way)
            check(not os.path.exists(out), "%s: the folder the Mix made on D: is gone" % way)
    finally:
        program.end()
        shutil.rmtree(albums, ignore_errors=True)


# Words of the stopping text "กำลังหยุด... รอให้ไฟล์ที่กำลังย้ายเสร็จอย่างปลอดภัยก่อน ..." that no other
# line of the progress window has.
STOPPING = ("หยุด", "ปลอดภัยก่อน")


def stop_ways(stick):
    """On a slow stick, each way of stopping is answered at once, and the run ends with nothing
    lost, doubled or partial, as many files moved as the Stopped box says."""
    give_drive("G", stick.path)
    ways = ("ยกเลิก", "Esc", "the progress window's close button", "the main window's close button")
    program = None
    try:
        for number, way in enumerate(ways):
            source = os.path.join(WORK, "stop-%d" % number)
            contents = make_photos(source, 40, 1 << 20)
            destination = os.path.join(stick.path, "stop-%d" % number)
            if program is None:
                program = Program()
                program.to_mix_page()
            program.mix(windows_path(source), "G:\\stop-%d" % number)
            dialog = window_id("Mix Folder")
            # The count, read off the screen, rises.
            counts = []
            deadline = time.time() + 20
            while len(set(counts)) < 2 and time.time() < deadline:
                read = read_screen(dialog, "windows-progress-window.png")
                found = re.search(r"กำลังย้ายไฟล์ (\d+) จาก 40", read)
                if found:
                    counts.append(int(found.group(1)))
            check(len(set(counts)) >= 2 and counts == sorted(counts),
                  "%s: the progress window reads 'กำลังย้ายไฟล์ N จาก 40', N rising: %s" % (way, counts))
            if number == 0:
                shot("windows-progress.png")
            x, y, w, h = client_area(dialog)
            if way == "ยกเลิก":
                xdotool("mousemove", "--sync", str(x + w - 50), str(y + h - 35), "click", "1")
            elif way == "Esc":
                xdotool("windowactivate", "--sync", dialog)
                xdotool("key", "Escape")
            elif way == "the progress window's close button":
                drive.click_close_button("Mix Folder")
            else:
                drive.click_close_button(TITLE)
                question = stop_and_close()
                check(question == drive.CLOSE_QUESTION, "%s: it asks first: %s" % (way, question))
            asked = time.time()
            # Pictures taken one after another for 3 s (or until the window goes), read
            # afterwards, the earliest first, until one shows the stopping text.
            pictures, vanished = [], False
            while time.time() - asked < 3:
                taken = time.time()
                try:
                    pictures.append((taken, picture_of(dialog, "windows-progress-stopping-%d-%d.png"
                                                       % (number, len(pictures)), top_only=120)))
                except subprocess.CalledProcessError:
                    vanished = True
                    break
                time.sleep(0.1)
            read, seen = "(no picture of the progress window)", None
            for taken, picture in pictures:
                read = text_in(picture)
                if any(word in read for word in STOPPING):
                    seen = taken - asked
                    shutil.copy(picture, os.path.join(OUT, "windows-progress-stopping-%d.png" % number))
                    break
            for _, picture in pictures:
                os.remove(picture)
            # The stop ends the run once the file in hand is safe, which on this stick can come
            # before a picture shows the stopping text: then the answer is the run's end itself,
            # soon after.
            gone = vanished and seen is None
            if not gone:
                check(seen is not None, "%s: the stopping text on screen %s: %s"
                      % (way, "%.1f s after" % seen if seen is not None else "within 3 s",
                         read.strip().replace("\n", " ")[:80]))
            said = answer_box("Stopped", "windows-box-stopped.png")
            check(time.time() - asked < 30, "%s: the Stopped box %.1f s after" % (way, time.time() - asked))
            if way == "the main window's close button":
                # The program ends once its Stopped box is dismissed.
                try:
                    program.process.wait(timeout=30)
                    ended = True
                except subprocess.TimeoutExpired:
                    ended = False
                check(ended, "%s: the program ends %.1f s after" % (way, time.time() - asked))
            if gone:
                check(time.time() - asked < 5, "%s: the run ended before the first picture of its progress "
                      "window, %.1f s after the stop" % (way, time.time() - asked))
            arrived = {}
            for folder in (os.listdir(destination) if os.path.isdir(destination) else []):
                arrived.update({name: data for name, data in contents_of(os.path.join(destination, folder)).items()})
            left = contents_of(source) if os.path.isdir(source) else {}
            if said:
                found = re.match(r"หยุดแล้ว ย้ายไป (\d+) จาก 40 ไฟล์", said)
                told = int(found.group(1)) if found else -1
                where = " ไปไว้ที่ 'G:\\stop-%d' ไฟล์ที่เหลือยังอยู่ที่เดิม" % number
                check(0 < told < 40 and said.endswith(where) and len(arrived) == told,
                      "%s: %d moved, as the box says: %s" % (way, len(arrived), said))
            else:
                check(0 < len(arrived) < 40, "%s: %d of 40 moved before the program ended" % (way, len(arrived)))
            check(sorted(list(arrived) + list(left)) == sorted(contents)
                  and all(contents[n] == d for n, d in list(arrived.items()) + list(left.items())),
                  "%s: nothing lost, doubled or partial" % way)
            shutil.rmtree(source, ignore_errors=True)
    finally:
        if program is not None:
            program.end()


def main():
    drive_d = tempfile.mkdtemp(prefix="vlirn-wine-d-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    give_drive("D", drive_d)
    try:
        across_drives(drive_d)
        stick, why = drive.slow_stick_or_why(WORK, "stick", "ext4", 5 << 19)  # 2.5 MiB/s
        if stick is None:
            print("skip  the stops on a slow stick: " + why)
        else:
            try:
                stop_ways(stick)
            finally:
                stick.close()
    finally:
        shutil.rmtree(drive_d, ignore_errors=True)
    if drive.failures:
        raise SystemExit("%d checks failed" % len(drive.failures))


if __name__ == "__main__":
    main()
