"""Drives the Windows program under Wine as a person would, as tests/e2e/drive.py drives the
Linux one, and checks the disk after each step: a Mix across drives (D:, a folder on another
Linux file system), taken back by "ย้อนกลับ" and by Ctrl+Z; then, on a slow stick G: (root),
the progress window read off the screen and the four ways of stopping a Mix.

Wine offers no accessibility interface, so the program is read as a person reads it: its
boxes by Ctrl+C, which a Windows message box answers with its title and text on the
clipboard, and its progress window by reading its picture (tesseract, Thai and English).
Buttons and fields are clicked at their place in the window.

Every wait is a ceiling against hanging (drive.HANG), not a limit on the pace: a busy machine
slows Wine many times over. Such a machine also loses a key or a click now and then, or hands it
to the window that had the keyboard a moment before; so each press is followed by a look for
what it does, and made again if that does not come, where a second press does no harm.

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
from drive import HANG, check, make_photos, shot, wait_for, xdotool  # noqa: E402

PROGRAM, OUT, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
TITLE = drive.TITLE
PREFIX = os.environ["WINEPREFIX"]
# Where the window's parts lie, from its client area's top left corner (Arial's metric twin at
# 14 points, as the prefix gives it).
MIX_TAB = (179, 15)
SOURCE, DESTINATION = (420, 63), (420, 129)
START = {"split": (495, 234), "mix": (456, 188)}
UNDO = {"split": (751, 234), "mix": (712, 188)}
# How long a press is given to show its effect before it is made again.
AGAIN_AFTER = 10.0


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def give_drive(letter, folder):
    """Maps a Linux folder to a Wine drive letter."""
    link = os.path.join(PREFIX, "dosdevices", letter.lower() + ":")
    if os.path.islink(link):
        os.remove(link)
    os.symlink(folder, link)


def shown(*titles):
    """The first window on screen titled one of `titles`, or None: one that a busy machine is
    still taking down is no longer shown."""
    pattern = "^(" + "|".join(re.escape(t) for t in titles) + ")$"
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern], capture_output=True,
                          text=True).stdout.split()[:1] or None


def window_id(*titles):
    return wait_for(lambda: shown(*titles), "the window '%s'" % "' or '".join(titles))[0]


def showing(title):
    return shown(title) is not None


def title_of(window):
    return subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True).stdout.strip()


def pressed(press, effect, what):
    """Presses (`press()`) until `effect()` gives something other than None, and returns it;
    each press is given AGAIN_AFTER seconds. Only for presses that do no harm made twice."""
    deadline = time.time() + HANG  # a ceiling against hanging
    while True:
        try:
            press()
        except subprocess.CalledProcessError:
            pass  # its window went meanwhile; what that means is looked for below
        again = time.time() + AGAIN_AFTER
        while time.time() < again:
            found = effect()
            if found is not None:
                return found
            time.sleep(0.2)
        if time.time() > deadline:
            raise SystemExit("gave up waiting for " + what)
        print("      pressed again: " + what)


def clipboard():
    """The clipboard's text, or None; each look a bounded one, since xclip waits for the owner
    of the clipboard, which a busy machine may leave without an answer for minutes."""
    try:
        return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                              timeout=10).stdout or None
    except subprocess.TimeoutExpired:
        return None


def copied_from(window, keys=("ctrl+c",)):
    """The text that Ctrl+C in `window` puts on the clipboard (emptied first), pressed again
    until it comes."""
    subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], check=True, timeout=HANG)

    def press():
        xdotool("windowactivate", "--sync", window)
        xdotool("key", *keys)

    return pressed(press, clipboard, "the text of '%s' on the clipboard" % title_of(window))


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
        self.window = window_id(TITLE)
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

    def has_keyboard(self):
        return True if subprocess.run(["xdotool", "getactivewindow"], capture_output=True,
                                      text=True).stdout.strip() == self.window else None

    def to_keyboard(self):
        """The main window given the keyboard: on a busy machine the box just answered may hold
        it for a while."""
        pressed(lambda: xdotool("windowactivate", "--sync", self.window), self.has_keyboard,
                "the main window to have the keyboard")

    def to_mix_page(self):
        # The page's picture changes once the tab's click has arrived.
        x, y, w, h = client_area(self.window)
        before = picture_of(self.window, "windows-split-page-before-mix.png")
        pressed(lambda: self.click(MIX_TAB),
                lambda: True if drive.differing_pixels(before, picture_of(self.window, "windows-mix-page-now.png"))
                > 1000 else None, "the Mix page")
        for name in ("windows-split-page-before-mix.png", "windows-mix-page-now.png"):
            os.remove(os.path.join(OUT, name))
        self.page = "mix"

    def field(self, place):
        """The field's text, as Ctrl+A and Ctrl+C in it put it on the clipboard."""
        self.click(place)
        return (copied_from(self.window, ("ctrl+a", "ctrl+c")) or "").rstrip("\n")

    def fill(self, fields):
        """Types each text into its field, and reads every field back; typed again until all
        of them hold their text (a lost click sends the letters to the field before)."""
        def type_all():
            for place, text in fields:
                self.click(place)
                xdotool("key", "ctrl+a", "BackSpace")
                xdotool("type", "--delay", "10", text)
            time.sleep(0.2)

        pressed(type_all, lambda: True if all(self.field(place) == text for place, text in fields) else None,
                "the fields to hold %s" % [text for _, text in fields])

    def start(self, *answers):
        """Clicks Start Process until one of the windows titled `answers` shows (the main
        window takes no click while a run's window or box is up, so a second click is lost)."""
        return pressed(lambda: self.click(START[self.page]), lambda: shown(*answers), "the run to start")[0]

    def mix(self, source, destination, *answers):
        self.fill([(SOURCE, source), (DESTINATION, destination)])
        return self.start(*answers)

    def undo_button(self):
        pressed(lambda: self.click(UNDO[self.page]), lambda: shown("Success", "Error"), "the undo by its button")

    def ctrl_z(self):
        def press():
            # The main window asked for the keyboard, and given a few seconds to take it: Wine
            # may name another of its windows the active one after a box closes, though the keys
            # reach the main window. Whether the press arrived is told by the undo's box alone.
            try:
                xdotool("windowactivate", "--sync", self.window)
            except subprocess.CalledProcessError:
                pass
            wait_until = time.time() + 5
            while time.time() < wait_until and not self.has_keyboard():
                time.sleep(0.2)
            xdotool("key", "ctrl+z")

        pressed(press, lambda: shown("Success", "Error"), "the undo by Ctrl+Z")

    def end(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=HANG)  # a ceiling against hanging
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def text_of_box(copied):
    parts = copied.replace("\r", "").replace("\u200b", "").split("---------------------------\n")
    # ---, title, ---, text, ---, buttons, --- [details ---]
    return parts[2].strip() if len(parts) > 2 else copied


def answer_box(title, picture, also=None):
    """Waits for the box titled `title` (or `also`, a failure, checked), takes its picture,
    copies its text with Ctrl+C and presses ตกลง (Return); returns the text, as it reads
    (without the break points between Thai words)."""
    box = window_id(title, *([also] if also else []))
    if also:
        check(title_of(box) == title, "the box is '%s': '%s'" % (title, title_of(box)))
        title = title_of(box)
    time.sleep(0.5)
    shot(picture)
    copied = copied_from(box)

    def press():
        # Again only while the box is there: a Return that reached the main window could start a run.
        if showing(title):
            xdotool("windowactivate", "--sync", box)
            xdotool("key", "Return")

    pressed(press, lambda: None if showing(title) else True, "the '%s' box to close" % title)
    return text_of_box(copied)


def stop_and_close():
    """Answers the question that closing the main window mid-run asks with "หยุดและปิดโปรแกรม",
    one Tab away from the default "ทำงานต่อ"; returns the question's text."""
    title = "ปิดโปรแกรม"
    box = window_id(title)
    time.sleep(0.5)
    shot("windows-box-close-question.png")
    copied = copied_from(box)
    # The Tab is seen arrive as the box's picture changes (the keyboard's frame and the default
    # button's border move to "หยุดและปิดโปรแกรม"), each picture taken once the box is drawn
    # and still. A Tab late enough to meet the one pressed again would take them back to
    # "ทำงานต่อ": that picture is the first one again, and one more Tab is pressed.
    before = steady_picture(box, "windows-box-close-question-before")

    def tab_arrived():
        tabbed = steady_picture(box, "windows-box-close-question-tabbed")
        moved = drive.differing_pixels(before, tabbed) >= 20
        os.remove(tabbed)
        return True if moved else None

    def tab():
        xdotool("windowactivate", "--sync", box)
        xdotool("key", "Tab")

    pressed(tab, tab_arrived, "the Tab to reach หยุดและปิดโปรแกรม")
    os.remove(before)

    def space():
        if showing(title):
            xdotool("windowactivate", "--sync", box)
            xdotool("key", "space")

    pressed(space, lambda: None if showing(title) else True, "the question to close")
    return text_of_box(copied)


def picture_of(window, name, top_only=0):
    """The window's picture on screen, saved as `name` in OUT."""
    x, y, w, h = client_area(window)
    if top_only:
        h = min(h, top_only)
    picture = os.path.join(OUT, name)
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", picture], check=True)
    return picture


def steady_picture(window, name):
    """The window's picture (saved as `name`.png in OUT) once two taken a moment apart are
    alike: a busy machine draws late."""
    last = picture_of(window, name + ".png")
    deadline = time.time() + HANG  # a ceiling against hanging
    while time.time() < deadline:
        time.sleep(0.5)
        now = picture_of(window, name + "-next.png")
        alike = drive.differing_pixels(last, now) == 0
        os.replace(now, last)
        if alike:
            return last
    raise SystemExit("gave up waiting for a still picture of " + name)


def text_in(picture):
    """The text in a picture, read by tesseract at twice the size."""
    larger = picture[:-len(".png")] + "-200.png"
    subprocess.run(["convert", picture, "-resize", "200%", larger], check=True)
    # One thread: tesseract's threads wait for each other by spinning, which on a busy machine
    # makes one reading take a minute instead of a fraction of a second.
    read = subprocess.run(["tesseract", larger, "-", "-l", "tha+eng"], capture_output=True, text=True,
                          env=dict(os.environ, OMP_THREAD_LIMIT="1"))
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
            program.mix(windows_path(albums), "D:\\out", "Success", "Error")
            said = answer_box("Success", "windows-box-mix.png", also="Error")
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
            said = answer_box("Success", "windows-box-undo.png", also="Error")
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
# Photos of 1 MiB in each Mix that is stopped: some 80 s on the stick, long enough that the
# stop comes while it runs even when a busy machine slows the reading of the screen tenfold
# (the stick's pace does not slow with it). Each Mix's files leave the stick after it.
PHOTOS = 200


def stop_ways(stick):
    """On a slow stick, each way of stopping shows the stopping text before the run's end, and
    the run ends with files still unmoved and nothing lost, doubled or partial, as many files
    moved as the Stopped box says."""
    give_drive("G", stick.path)
    ways = ("ยกเลิก", "Esc", "the progress window's close button", "the main window's close button")
    program = None
    try:
        for number, way in enumerate(ways):
            source = os.path.join(WORK, "stop-%d" % number)
            contents = make_photos(source, PHOTOS, 1 << 20)
            destination = os.path.join(stick.path, "stop-%d" % number)
            if program is None:
                program = Program()
                program.to_mix_page()
            dialog = program.mix(windows_path(source), "G:\\stop-%d" % number, "Mix Folder", "Error")
            check(title_of(dialog) == "Mix Folder", "%s: the progress window: '%s'" % (way, title_of(dialog)))
            # The count, read off the screen, rises. The progress window is looked for anew at
            # each picture: the one found first may be the last run's, still going on a busy machine.
            counts = []
            deadline = time.time() + HANG  # a ceiling against hanging
            while len(set(counts)) < 2 and time.time() < deadline and showing("Mix Folder"):
                try:
                    read = read_screen(shown("Mix Folder")[0], "windows-progress-window.png", top_only=45)
                except (subprocess.CalledProcessError, TypeError):
                    continue  # gone between the look and the picture
                found = re.search(r"กำลังย้ายไฟล์ (\d+) จาก %d" % PHOTOS, read)
                if found:
                    counts.append(int(found.group(1)))
            check(len(set(counts)) >= 2 and counts == sorted(counts),
                  "%s: the progress window reads 'กำลังย้ายไฟล์ N จาก %d', N rising: %s" % (way, PHOTOS, counts))
            if number == 0:
                shot("windows-progress.png")

            def stop():
                # Not again once the run's window has gone: its place may hold the box by then.
                dialog = shown("Mix Folder")
                if dialog is None:
                    return
                dialog = dialog[0]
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

            # Each picture is read as it is taken, until one shows the stopping text or the
            # window goes; a stop that shows neither within AGAIN_AFTER is made again, which
            # does no harm to a run that is already stopping (its button greyed, its question
            # asked once). The main window's close is seen arrive by its question.
            pictures = []

            def stopping():
                dialog = shown("Mix Folder")
                if dialog is None:
                    return "gone"
                try:
                    picture = picture_of(dialog[0], "windows-progress-stopping-%d-%d.png" % (number, len(pictures)),
                                         top_only=45)
                except subprocess.CalledProcessError:
                    return None  # gone between the look and the picture: looked at again
                pictures.append(picture)
                return "seen" if any(word in text_in(picture) for word in STOPPING) else None

            asked = time.time()
            if way == "the main window's close button":
                pressed(stop, lambda: shown("ปิดโปรแกรม"), "the close question")
                question = stop_and_close()
                check(question == drive.CLOSE_QUESTION, "%s: it asks first: %s" % (way, question))
                # The answer's effect is looked for below, once: "หยุดและปิดโปรแกรม" pressed twice
                # could meet a second question.
                seen = wait_for(stopping, "the stopping text or the end of the run", every=0.1)
            else:
                seen = pressed(stop, stopping, "the stopping text or the end of the run")
            if seen == "seen":
                shutil.copy(pictures[-1], os.path.join(OUT, "windows-progress-stopping-%d.png" % number))
                print("      %s: the stopping text on screen %.1f s after" % (way, time.time() - asked))
            for picture in pictures:
                os.remove(picture)
            # The stop ends the run once the file in hand is safe, which on this stick can come
            # before a picture shows the stopping text: then the answer is the run's end itself,
            # with files still unmoved (checked below against the Stopped box's count). A run
            # that does not stop ends with all moved and its Success box.
            said = answer_box("Stopped", "windows-box-stopped.png", also="Success")
            print("      %s: the Stopped box %.1f s after" % (way, time.time() - asked))
            if way == "the main window's close button":
                # The program ends once its Stopped box is dismissed.
                try:
                    program.process.wait(timeout=HANG)  # a ceiling against hanging
                    ended = True
                except subprocess.TimeoutExpired:
                    ended = False
                check(ended, "%s: the program ends %.1f s after" % (way, time.time() - asked))
            arrived = {}
            for folder in (os.listdir(destination) if os.path.isdir(destination) else []):
                arrived.update({name: data for name, data in contents_of(os.path.join(destination, folder)).items()})
            left = contents_of(source) if os.path.isdir(source) else {}
            found = re.match(r"หยุดแล้ว ย้ายไป (\d+) จาก %d ไฟล์" % PHOTOS, said)
            told = int(found.group(1)) if found else -1
            where = " ไปไว้ที่ 'G:\\stop-%d' ไฟล์ที่เหลือยังอยู่ที่เดิม" % number
            check(0 < told < PHOTOS and said.endswith(where) and len(arrived) == told,
                  "%s: %d moved, as the box says: %s" % (way, len(arrived), said))
            check(sorted(list(arrived) + list(left)) == sorted(contents)
                  and all(contents[n] == d for n, d in list(arrived.items()) + list(left.items())),
                  "%s: nothing lost, doubled or partial" % way)
            shutil.rmtree(source, ignore_errors=True)
            shutil.rmtree(destination, ignore_errors=True)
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
