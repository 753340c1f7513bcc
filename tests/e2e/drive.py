"""Drives the real program in a real X server, as a person would: it types into the fields
and clicks the buttons with the X test extension (xdotool) and reads the window and its boxes
through the accessibility interface (AT-SPI), then checks the disk after each step.

    drive.py PROGRAM OUT      (run by run.sh inside Xvfb and a D-Bus session)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

PROGRAM, OUT = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_CARD = os.path.join(HERE, "..", "cards", "fake_card.py")
TITLE = "https://kestrova.example : Kestrova V.Lirn 2.1"
failures = []
# How long a wait for the window, a box or the end of a run goes on before the test gives up:
# a ceiling against a program that hangs, not a limit on its pace, which a busy machine slows
# many times over. What a run ought to take is measured against what the run itself did.
HANG = 180.0


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)


def wait_for(find, what, timeout=HANG, every=0.2):
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = find()
        if found is not None:
            return found
        time.sleep(every)
    raise SystemExit("gave up waiting for " + what)


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def find(root, role=None, name=None, showing=True):
    for node in walk(root):
        try:
            if role is not None and node.getRole() != role:
                continue
            if name is not None and node.name != name:
                continue
            if showing and not node.getState().contains(pyatspi.STATE_SHOWING):
                continue
            return node
        except Exception:
            continue
    return None


def the_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "vlirn":
            return app
    return None


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def click(node):
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    xdotool("mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", "1")
    time.sleep(0.2)


def type_into(field, text):
    click(field)
    xdotool("key", "ctrl+a", "BackSpace")
    xdotool("type", "--delay", "5", text)
    time.sleep(0.2)


def text_of(field):
    t = field.queryText()
    return t.getText(0, t.characterCount)


def shot(name):
    subprocess.run(["import", "-window", "root", os.path.join(OUT, name)], check=True)


def answer_box(app, title, picture=None):
    """Waits for the modal box titled `title`, reads its text, takes a picture, presses ตกลง."""
    box = wait_for(lambda: find(app, pyatspi.ROLE_DIALOG, title) or find(app, pyatspi.ROLE_ALERT, title),
                   "the '" + title + "' box")
    labels = [n.name for n in walk(box) if n.getRole() == pyatspi.ROLE_LABEL and n.name]
    shot(picture or "box-" + title.lower() + ".png")
    click(wait_for(lambda: find(box, pyatspi.ROLE_PUSH_BUTTON, "ตกลง"), "the box's ตกลง button"))
    wait_for(lambda: None if find(app, None, title) else True, "the box to close")
    return labels


def geometry():
    info = subprocess.run(["xwininfo", "-name", TITLE], capture_output=True, text=True, check=True).stdout
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


def stop(program):
    program.terminate()
    try:
        program.wait(timeout=5)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()


def make_photos(folder, count, size):
    os.makedirs(folder)
    contents = {}
    for i in range(count):
        data = os.urandom(size)
        with open(os.path.join(folder, "IMG_%04d.JPG" % i), "wb") as f:
            f.write(data)
        contents["IMG_%04d.JPG" % i] = data
    return contents


def long_run(work):
    """A Mix onto another file system, slowed by strace to last about ten seconds: the progress
    window appears and counts, and "ยกเลิก" stops it with nothing lost, doubled or partial."""
    shm = "/dev/shm"
    if not os.path.isdir(shm) or os.stat(shm).st_dev == os.stat(work).st_dev or not shutil.which("strace"):
        print("skip  the long run: it needs strace and /dev/shm on another file system")
        return
    source = os.path.join(work, "long")
    contents = make_photos(source, 25, 1 << 20)
    destination = tempfile.mkdtemp(prefix="vlirn-e2e-", dir=shm)
    delay = "delay_enter=400000"  # 0.4 s before each chunk of a copy
    program = subprocess.Popen([PROGRAM], cwd=work)
    # Attached to the program, so that ending the program ends the tracer too.
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=sendfile,copy_file_range",
                               "-e", "inject=sendfile:" + delay, "-e", "inject=copy_file_range:" + delay,
                               "-p", str(program.pid)])
    try:
        app = wait_for(the_app, "the slowed program on the accessibility bus")
        window = wait_for(lambda: find(app, pyatspi.ROLE_FRAME, TITLE), "its main window")
        click(find(window, pyatspi.ROLE_PAGE_TAB, "Mix Folder"))
        type_into(wait_for(lambda: find(window, pyatspi.ROLE_TEXT, "โฟลเดอร์ต้นทาง"), "the Mix page"), source)
        type_into(find(window, pyatspi.ROLE_TEXT, "โฟลเดอร์ปลายทาง"), destination)
        click(find(window, pyatspi.ROLE_PUSH_BUTTON, "Start Process"))
        dialog = wait_for(lambda: find(app, pyatspi.ROLE_DIALOG, "Mix Folder"), "the progress window")

        def count():
            label = find(dialog, pyatspi.ROLE_LABEL)
            text = label.name if label is not None else ""
            if not text.startswith("กำลังย้ายไฟล์ "):
                return None
            return int(text.split()[1])

        first = wait_for(count, "the progress window's count")
        check(find(dialog, pyatspi.ROLE_PROGRESS_BAR, "ความคืบหน้า") is not None, "the progress window has its bar")
        deadline = time.time() + HANG  # a ceiling against hanging
        second = first
        while second == first and time.time() < deadline:
            time.sleep(0.5)
            second = count() or first
        check(second > first, "the count rises: %d, then %d" % (first, second))

        def time_left():
            label = find(dialog, pyatspi.ROLE_LABEL)
            lines = (label.name if label is not None else "").split("\n")
            return lines[2] if len(lines) == 3 and lines[2].startswith("ความเร็ว ") else None

        line = wait_for(time_left, "the speed and the time left")
        check("เหลืออีกประมาณ " in line, "the time left is given: %s" % line)
        shot("progress-window.png")
        click(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "ยกเลิก"))
        labels = answer_box(app, "Stopped")
        stopped = [t for t in labels if t.startswith("หยุดแล้ว ย้ายไป ")]
        check(len(stopped) == 1 and stopped[0].endswith(" จาก 25 ไฟล์ ไปไว้ที่ '%s' ไฟล์ที่เหลือยังอยู่ที่เดิม" % destination),
              "the Stopped box names where the moved files are: %s" % labels)
        done = int(stopped[0].split()[2]) if stopped else -1
        combined = [os.path.join(destination, n) for n in os.listdir(destination)]
        arrived = {}
        for folder in combined:
            for name in os.listdir(folder):
                with open(os.path.join(folder, name), "rb") as f:
                    arrived[name] = f.read()
        left = {}
        for name in os.listdir(source):
            with open(os.path.join(source, name), "rb") as f:
                left[name] = f.read()
        check(0 < done < 25 and len(arrived) == done, "%d moved, as the box says %d" % (len(arrived), done))
        check(sorted(list(arrived) + list(left)) == sorted(contents)
              and all(contents[n] == d for n, d in list(arrived.items()) + list(left.items())),
              "nothing lost, doubled or partial after the stop")
    finally:
        stop(program)
        stop(tracer)
        shutil.rmtree(destination, ignore_errors=True)


def refused_run(work):
    """A Split onto a drive with too little room is refused before anything moves, and the
    box says so in numbers."""
    if os.geteuid() != 0:
        print("skip  the refused run: mounting a small drive needs root")
        return
    drive = tempfile.mkdtemp(prefix="vlirn-e2e-drive-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", drive], check=True)
    source = os.path.join(work, "too-many")
    contents = make_photos(source, 5, 1 << 20)
    program = subprocess.Popen([PROGRAM], cwd=work)
    try:
        app = wait_for(the_app, "the program on the accessibility bus")
        window = wait_for(lambda: find(app, pyatspi.ROLE_FRAME, TITLE), "its main window")
        type_into(find(window, pyatspi.ROLE_TEXT, "โฟลเดอร์ต้นทาง"), source)
        type_into(find(window, pyatspi.ROLE_TEXT, "โฟลเดอร์ปลายทาง"), os.path.join(drive, "out"))
        click(find(window, pyatspi.ROLE_PUSH_BUTTON, "Start Process"))
        box = wait_for(lambda: find(app, pyatspi.ROLE_DIALOG, "Error") or find(app, pyatspi.ROLE_ALERT, "Error"),
                       "the Error box")
        details = [n for n in walk(box) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and (n.name or "").startswith("แสดง")]
        check(len(details) == 0, "no details to show when only the room is short")
        labels = answer_box(app, "Error", "box-refused.png")
        check("พื้นที่ว่างในไดรฟ์ปลายทางไม่พอ: ต้องใช้ 5.1 MB แต่ว่างอยู่ 2 MB\nยังไม่ได้ย้ายไฟล์ใด ทุกไฟล์ยังอยู่ที่เดิม" in labels,
              "the refusal says what is needed and what is free: %s" % labels)
        check(sorted(os.listdir(source)) == sorted(contents), "every photo is still in the source")
        check(os.listdir(os.path.join(drive, "out")) == [], "no group folder was made on the drive")
    finally:
        stop(program)
        subprocess.run(["umount", drive])
        os.rmdir(drive)


# ---- as a person sees every run, under a window manager -----------------------------------

CLOSE_QUESTION = "กำลังย้ายไฟล์อยู่ หยุดการทำงานและปิดโปรแกรมหรือไม่?"
STOPPING = "กำลังหยุด... รอให้ไฟล์ที่กำลังย้ายเสร็จอย่างปลอดภัยก่อน ไฟล์ที่เหลือจะอยู่ที่เดิม"


def quiet(*command):
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


class SlowStick:
    """A stick that takes `rate` bytes a second (tests/cards/fake_card.py through FUSE, a loop
    device on its one file) with `kind` (ext4 or exfat) on it, mounted at .path."""

    def __init__(self, folder, kind, rate, size=256 << 20):
        self.folder, self.kind = folder, kind
        self.fuse, self.path = os.path.join(folder, "fuse"), os.path.join(folder, "mnt")
        self.loop, self.card, self.mounted = "", None, False
        try:
            self._make(folder, kind, rate, size)
        except BaseException:
            self.close()
            raise

    def _make(self, folder, kind, rate, size):
        os.makedirs(self.fuse)
        os.makedirs(self.path)
        self.card = subprocess.Popen(["/usr/bin/python3", FAKE_CARD, self.fuse, os.path.join(folder, "backing"),
                                      str(size), str(size), "--rate", str(rate)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(os.path.join(self.fuse, "card")):
                break
            time.sleep(0.05)
        else:
            raise RuntimeError("the fake card did not start")
        self.loop = subprocess.run(["losetup", "-f", "--show", os.path.join(self.fuse, "card")],
                                   capture_output=True, text=True, check=True).stdout.strip()
        if kind == "ext4":
            make = ["mkfs.ext4", "-q", "-F", "-O", "sparse_super2", "-J", "size=16,location=32M",
                    "-E", "num_backup_sb=0,lazy_itable_init=1,lazy_journal_init=1,nodiscard", self.loop]
        else:
            make = ["mkfs.exfat", self.loop]
        subprocess.run(make, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # exFAT through its FUSE driver, as on systems whose kernel has none.
        subprocess.run(["mount", self.loop, self.path] if kind == "ext4" else ["mount.exfat-fuse", self.loop, self.path],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.mounted = True

    def written(self):
        """The bytes written to the stick so far, as its device counts them: what the stick
        really took, which on a busy machine falls short of its rate."""
        with open("/sys/block/%s/stat" % os.path.basename(self.loop)) as f:
            return int(f.read().split()[6]) * 512

    def close(self):
        for _ in range(40):
            if not self.mounted or quiet("umount", self.path) == 0:
                break
            time.sleep(0.1)
        else:
            quiet("umount", "-l", self.path)
        if self.loop:
            for _ in range(40):
                if quiet("losetup", "-d", self.loop) == 0:
                    break
                time.sleep(0.05)
        if self.card is not None:
            if quiet("fusermount3", "-u", self.fuse) != 0:
                quiet("fusermount3", "-u", "-z", self.fuse)
            try:
                self.card.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.card.kill()
                self.card.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def slow_stick_or_why(work, name, kind, rate):
    if os.geteuid() != 0:
        return None, "a slow stick needs root (FUSE, a loop device, mount)"
    if quiet("/usr/bin/python3", "-c", "import pyfuse3, trio") != 0 or not shutil.which("fusermount3"):
        return None, "a slow stick needs python3-pyfuse3 and fuse3"
    if not shutil.which("mkfs." + kind) or (kind == "exfat" and not shutil.which("mount.exfat-fuse")):
        return None, "mkfs.%s or its driver is not installed" % kind
    try:
        return SlowStick(os.path.join(work, name), kind, rate), ""
    except Exception as error:
        return None, "the slow stick could not be made: %s" % error


def start_window_manager():
    manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: True if "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                           capture_output=True, text=True).stdout else None,
             "the window manager")
    return manager


def start_program(work, **more):
    program = subprocess.Popen([PROGRAM], cwd=work, **more)
    app = wait_for(the_app, "the program on the accessibility bus")
    window = wait_for(lambda: find(app, pyatspi.ROLE_FRAME, TITLE), "its main window")
    time.sleep(0.5)
    return program, app, window


def frame_of(title):
    """The window's frame on screen as the window manager draws it: x, y, width, height, and
    the height of its title bar."""
    info = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True, check=True).stdout
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    x, y = int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])
    left, top = int(values["Relative upper-left X"]), int(values["Relative upper-left Y"])
    return x - left, y - top, int(values["Width"]) + 2 * left, int(values["Height"]) + top + left, top


def click_close_button(title):
    """Clicks the close button at the right end of the window's title bar."""
    x, y, width, _, title_bar = frame_of(title)
    xdotool("mousemove", "--sync", str(x + width - 10), str(y + title_bar // 2), "click", "1")


def progress_text(dialog):
    label = find(dialog, pyatspi.ROLE_LABEL)
    return label.name if label is not None else ""


def showing_windows(app):
    return [n.name for n in (app.getChildAtIndex(i) for i in range(app.childCount))
            if n is not None and n.getState().contains(pyatspi.STATE_SHOWING)]


def put_into(field, text):
    """Thai goes in through the accessibility interface: xdotool types it by remapping a spare
    key for each letter, which drops letters."""
    click(field)
    field.queryEditableText().setTextContents(text)
    time.sleep(0.3)


def field_picture(field, name):
    x, y, w, h = field.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    path = os.path.join(OUT, name)
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", path], check=True)
    return path


def differing_pixels(a, b):
    compared = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True)
    return int(float(compared.stderr.split()[0]))


def every_run(work):
    """Under a window manager: the keyboard starts in the source field and Enter starts a run;
    no progress window strays beside a short run's box; the fields draw Thai marks whole."""
    program, app, window = start_program(work)
    try:
        source = find(window, pyatspi.ROLE_TEXT, "โฟลเดอร์ต้นทาง")
        check(source.getState().contains(pyatspi.STATE_FOCUSED), "the keyboard starts in the source field")

        # Thai folder names drawn whole: the field's picture with the tone marks differs from
        # the one without them (a field that cuts the marks off draws both alike).
        for marked, bare in (("ที่นี่", "ทีนี"), ("พี่สมศักดิ์", "พีสมศักดิ"), ("ปี๊บ", "ปีบ")):
            put_into(source, marked)
            typed = text_of(source)
            with_marks = field_picture(source, "field-marks.png")
            put_into(source, bare)
            without_marks = field_picture(source, "field-bare.png")
            differ = differing_pixels(with_marks, without_marks)
            check(typed == marked and differ >= 10,
                  "the field draws the marks of %s (typed %s): %d pixels differ" % (marked, typed, differ))
        folder = os.path.join(work, "ที่นี่ พี่สมศักดิ์ ปี๊บ")
        make_photos(folder, 3, 10)
        put_into(source, folder)
        shot("field-thai.png")

        # Enter in the field starts the run; 7 s later the box is alone.
        xdotool("key", "Return")
        box = wait_for(lambda: find(app, pyatspi.ROLE_DIALOG, "Success") or find(app, pyatspi.ROLE_ALERT, "Success"),
                       "the Success box after Enter")
        time.sleep(7)
        windows = showing_windows(app)
        check(sorted(windows) == sorted([TITLE, "Success"]), "7 s after a short run, only its box: %s" % windows)
        check(box.getState().contains(pyatspi.STATE_ACTIVE) or
              any(n.getState().contains(pyatspi.STATE_FOCUSED) for n in walk(box)), "the box has the keyboard")
        xdotool("key", "Return")
        wait_for(lambda: None if find(app, None, "Success") else True, "Return to close the box")
        check(sorted(os.listdir(folder)) == ["A3"], "the Split made A3: %s" % os.listdir(folder))

        # Enter on the focused start button.
        again = os.path.join(work, "again")
        make_photos(again, 2, 10)
        type_into(source, again)
        start = find(window, pyatspi.ROLE_PUSH_BUTTON, "Start Process")
        start.queryComponent().grabFocus()
        time.sleep(0.3)
        check(start.getState().contains(pyatspi.STATE_FOCUSED), "the start button has the keyboard")
        xdotool("key", "Return")
        answer_box(app, "Success", "box-after-enter.png")
        check(sorted(os.listdir(again)) == ["A2"], "Enter on the start button ran the Split")
    finally:
        stop(program)


def box_titled(app, title):
    return find(app, pyatspi.ROLE_DIALOG, title) or find(app, pyatspi.ROLE_ALERT, title)


def stop_ways(work, stick):
    """On a slow stick, each way of stopping shows the stopping text while the run still goes,
    and the run ends at the next safe point, files still unmoved, with nothing lost."""
    ways = ("ยกเลิก", "Esc", "the progress window's close button", "the main window's close button")
    for number, way in enumerate(ways):
        source = os.path.join(work, "stop-%d" % number)
        contents = make_photos(source, 40, 1 << 20)
        destination = os.path.join(stick.path, "stop-%d" % number)
        program, app, window = start_program(work, stderr=subprocess.PIPE, text=True)
        try:
            click(find(window, pyatspi.ROLE_PAGE_TAB, "Mix Folder"))
            type_into(wait_for(lambda: find(window, pyatspi.ROLE_TEXT, "โฟลเดอร์ต้นทาง"), "the Mix page"), source)
            type_into(find(window, pyatspi.ROLE_TEXT, "โฟลเดอร์ปลายทาง"), destination)
            click(find(window, pyatspi.ROLE_PUSH_BUTTON, "Start Process"))
            dialog = wait_for(lambda: find(app, pyatspi.ROLE_DIALOG, "Mix Folder"), "the progress window")
            wait_for(lambda: True if progress_text(dialog).startswith("กำลังย้ายไฟล์ ") else None, "its count")
            time.sleep(1)
            if way == "ยกเลิก":
                click(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "ยกเลิก"))
            elif way == "Esc":
                xdotool("key", "Escape")
            elif way == "the progress window's close button":
                click_close_button("Mix Folder")
            else:
                # Moved onto the screen first, as a person would, to reach its close button.
                screen_width = int(subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True,
                                                  text=True, check=True).stdout.split()[0])
                xdotool("search", "--name", "Kestrova V.Lirn 2.1", "windowmove", "--",
                        str(screen_width - frame_of(TITLE)[2]), "30")
                time.sleep(0.3)
                # It asks first; "ทำงานต่อ" leaves the run going.
                click_close_button(TITLE)
                question = wait_for(lambda: find(app, None, "ปิดโปรแกรม"), "the close question")
                labels = [n.name for n in walk(question) if n.getRole() == pyatspi.ROLE_LABEL and n.name]
                shot("box-close-question.png")
                check(CLOSE_QUESTION in labels, "%s: the question %s" % (way, labels))
                click(find(question, pyatspi.ROLE_PUSH_BUTTON, "ทำงานต่อ"))
                time.sleep(1.5)
                check(program.poll() is None and find(app, None, "ปิดโปรแกรม") is None
                      and progress_text(dialog).startswith("กำลังย้ายไฟล์ "),
                      "%s, ทำงานต่อ: the run goes on: %s" % (way, progress_text(dialog)))
                click_close_button(TITLE)
                question = wait_for(lambda: find(app, None, "ปิดโปรแกรม"), "the close question again")
                x, y, w, h = find(question, pyatspi.ROLE_PUSH_BUTTON, "หยุดและปิดโปรแกรม").queryComponent().getExtents(
                    pyatspi.DESKTOP_COORDS)
                xdotool("mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", "1")
            asked = time.time()

            def run_over():
                return program.poll() is not None or box_titled(app, "Stopped") or box_titled(app, "Success")

            # Waited for until the run is over (a ceiling against hanging, not a limit on how
            # soon): the text must come while the run still winds down, before its end.
            over = False
            while time.time() - asked < HANG and not progress_text(dialog).startswith(STOPPING):
                over = run_over()
                if over:
                    break
                time.sleep(0.05)
            said = time.time() - asked
            button = None if over else find(dialog, pyatspi.ROLE_PUSH_BUTTON, "ยกเลิก")
            check(not over and button is not None and not button.getState().contains(pyatspi.STATE_SENSITIVE),
                  "%s: the stopping text before the run's end (%.2f s after), the button greyed" % (way, said))
            closing = way == "the main window's close button"
            if closing:
                shot("progress-stopping.png")
            # A run that does not stop ends with all 40 moved and its Success box: the stop is
            # judged by which box comes and by the files still unmoved, not by the seconds.
            box = wait_for(lambda: box_titled(app, "Stopped") or box_titled(app, "Success"), "the Stopped box")
            ended = time.time() - asked
            labels = [n.name for n in walk(box) if n.getRole() == pyatspi.ROLE_LABEL and n.name]
            check(box.name == "Stopped", "%s: the %s box %.1f s later" % (way, box.name, ended))
            stopped = [t for t in labels if t.startswith("หยุดแล้ว ย้ายไป ")]
            if closing:
                # Its ตกลง ends the program, so the box is not waited on to close.
                shot("box-stopped-closing.png")
                click(find(box, pyatspi.ROLE_PUSH_BUTTON, "ตกลง"))
            else:
                answer_box(app, box.name, "box-stopped.png")
            if closing:
                # The program ends once its Stopped box is dismissed.
                try:
                    program.wait(timeout=HANG)  # a ceiling against hanging
                    error_output = program.stderr.read()
                except subprocess.TimeoutExpired:
                    error_output = None
                check(error_output is not None and stopped and stopped[0] in error_output.splitlines(),
                      "%s: the program ended after its Stopped box, saying %s" % (way, stopped))
            done = int(stopped[0].split()[2]) if stopped else -1
            arrived = {}
            for folder in (os.listdir(destination) if os.path.isdir(destination) else []):
                for name in os.listdir(os.path.join(destination, folder)):
                    with open(os.path.join(destination, folder, name), "rb") as f:
                        arrived[name] = f.read()
            left = {}
            for name in (os.listdir(source) if os.path.isdir(source) else []):
                with open(os.path.join(source, name), "rb") as f:
                    left[name] = f.read()
            check(0 <= done < 40 and len(arrived) == done, "%s: %d moved, as said: %d" % (way, len(arrived), done))
            check(sorted(list(arrived) + list(left)) == sorted(contents)
                  and all(contents[n] == d for n, d in list(arrived.items()) + list(left.items())),
                  "%s: nothing lost, doubled or partial" % way)
        finally:
            stop(program)
            shutil.rmtree(source, ignore_errors=True)


def seconds_said(text):
    """"ประมาณ 1 นาที 10 วินาที" as seconds."""
    units = {"ชั่วโมง": 3600, "นาที": 60, "วินาที": 1}
    words = text.replace("ประมาณ", "").split()
    return sum(int(words[i].replace(",", "")) * units[words[i + 1]] for i in range(0, len(words) - 1, 2))


def speed_said(text):
    """"2.4 MB/s" or "900 KB/s" as bytes a second."""
    number, unit = text.split()
    return float(number.replace(",", "")) * (1 << 20 if unit == "MB/s" else 1 << 10)


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def time_left_holds(work, stick, figures):
    """A Mix of 120 photos of 1 MiB onto the slow stick: the time-left line, read every half
    second from 10 s on, against the time the run really took to its end and against the time
    the bytes the stick still took lasted at the pace it had delivered up to that look (what the
    program itself could know), whichever it is nearer; the speed against the stick's delivered
    rate over the run."""
    source = os.path.join(work, "timed-" + stick.kind)
    # Long enough (some 50 s) that most looks have 10 s or more left, where the line's steps
    # of 5 s are small beside what it says.
    make_photos(source, 120, 1 << 20)
    destination = os.path.join(stick.path, "timed")
    program, app, window = start_program(work)
    try:
        click(find(window, pyatspi.ROLE_PAGE_TAB, "Mix Folder"))
        type_into(wait_for(lambda: find(window, pyatspi.ROLE_TEXT, "โฟลเดอร์ต้นทาง"), "the Mix page"), source)
        type_into(find(window, pyatspi.ROLE_TEXT, "โฟลเดอร์ปลายทาง"), destination)
        click(find(window, pyatspi.ROLE_PUSH_BUTTON, "Start Process"))
        began, first_written = time.time(), stick.written()
        dialog = wait_for(lambda: find(app, pyatspi.ROLE_DIALOG, "Mix Folder"), "the progress window")
        samples, gone, ended, next_sample = [], [], None, began + 10
        # A ceiling against hanging: the run takes some 50 s on a quiet machine.
        while ended is None and time.time() - began < HANG:
            if find(app, pyatspi.ROLE_DIALOG, "Success") or find(app, pyatspi.ROLE_ALERT, "Success"):
                ended, last_written = time.time(), stick.written()
                break
            if time.time() >= next_sample:
                at, written = time.time(), stick.written()
                next_sample += 0.5
                text = progress_text(dialog)
                lines = text.split("\n")
                if len(lines) == 3 and lines[2].startswith("ความเร็ว "):
                    speed, _, left = lines[2][len("ความเร็ว "):].partition("  เหลืออีก")
                    samples.append((at, written, seconds_said(left), speed_said(speed)))
                elif find(app, pyatspi.ROLE_DIALOG, "Mix Folder") is None:
                    # The run has ended and its window gone between the look for the Success
                    # box and this one; the box is on its way (checked against the end below).
                    gone.append(at)
                    continue
                else:
                    samples.append((at, written, None, None))
                    print("      %s: at %.1f s the window said %r" % (stick.kind, at - began, text))
            time.sleep(0.05)
        check(ended is not None, "%s: the Mix onto the slow stick ended" % stick.kind)
        if ended is None:
            return
        answer_box(app, "Success", "box-success-%s.png" % stick.kind)
        # A stick whose driver slows down on a busy machine moves the truth under the estimate;
        # the pace it had shown so far is what the estimate could go by, though it comes to
        # the device a batch at a time. An estimate off from both is wrong.
        delivered = (last_written - first_written) / (ended - began)
        errors, looks = [], []
        for at, written, left, _ in samples:
            if left is not None and ended > at:
                at_pace = (last_written - written) / ((written - first_written) / (at - began)) \
                    if written > first_written else ended - at
                errors.append(min((abs(left - expected), expected) for expected in (ended - at, at_pace)))
                looks.append("%.1f s: said %d s, %.1f s left, %.1f s at the stick's pace so far"
                             % (at - began, left, ended - at, at_pace))
        with open(os.path.join(OUT, "time-left-%s.txt" % stick.kind), "w") as f:
            f.write("\n".join(looks) + "\n")
        missing = sum(1 for _, _, left, _ in samples if left is None) + sum(1 for at in gone if ended - at > 1)
        # The line says 5-second steps, and never less than 5 s: in the last seconds its steps,
        # not its estimate, make the error; with 10 s or more left they are at most a quarter.
        relative = [error / expected for error, expected in errors if expected >= 10]
        far_off = sum(1 for error, expected in errors if error > max(expected / 2, 10))
        speeds = [speed / delivered for _, _, _, speed in samples if speed is not None]
        figures.append("%s: %.1f s run, the stick delivering %.2f MiB/s, %d samples, median error %.0f%% with 10 s or more left, "
                       "largest %.1f s, largest with 10 s or more left %.0f%%, speed %.2f-%.2f of the delivered rate"
                       % (stick.kind, ended - began, delivered / (1 << 20), len(errors), 100 * median(relative or [0]),
                          max((e for e, _ in errors), default=0),
                          100 * max((e / x for e, x in errors if x >= 10), default=0),
                          min(speeds or [0]), max(speeds or [0])))
        print("      " + figures[-1])
        check(errors and missing == 0, "%s: the time left said at every sample from 10 s on (%d without)" % (stick.kind, missing))
        check(len(relative) >= 5 and median(relative) <= 0.25,
              "%s: the time left within a quarter at the median of %d looks with 10 s or more left" % (stick.kind, len(relative)))
        # A stick's FUSE driver that a busy machine starves for a while swings the pace the
        # line goes by, and with it a few looks; a time left wrong throughout is off in most.
        check(errors and far_off * 5 <= len(errors),
              "%s: off by more than half (and 10 s) in no more than a fifth of the looks (%d of %d)"
              % (stick.kind, far_off, len(errors)))
        check(speeds and 0.7 <= median(speeds) <= 1.5,
              "%s: the speed within 0.7-1.5 of the stick's delivered rate at the median" % stick.kind)
        arrived = [name for folder in os.listdir(destination) for name in os.listdir(os.path.join(destination, folder))]
        check(len(arrived) == 120 and not os.path.exists(source), "%s: all 120 photos on the stick" % stick.kind)
    finally:
        stop(program)
        shutil.rmtree(source, ignore_errors=True)


def as_a_person_sees_it(work):
    if not shutil.which("openbox"):
        print("skip  the runs under a window manager: openbox is not installed")
        return
    manager = start_window_manager()
    try:
        every_run(work)
        rate = 5 << 19  # 2.5 MiB/s
        figures = []
        for kind in ("ext4", "exfat"):
            stick, why = slow_stick_or_why(work, "stick-" + kind, kind, rate)
            if stick is None:
                print("skip  the runs on a slow %s stick: %s" % (kind, why))
                continue
            try:
                if kind == "ext4":
                    stop_ways(work, stick)
                time_left_holds(work, stick, figures)
            finally:
                stick.close()
    finally:
        manager.terminate()
        manager.wait()


def main():
    subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    time.sleep(0.5)
    work = tempfile.mkdtemp(prefix="vlirn-e2e-")
    program = subprocess.Popen([PROGRAM], cwd=work)
    try:
        app = wait_for(the_app, "the program on the accessibility bus")
        window = wait_for(lambda: find(app, pyatspi.ROLE_FRAME, TITLE), "the main window")
        time.sleep(0.5)
        check(geometry() == (-25, 50, 850, 300), "window at x=-25 y=50, 850 x 300: got %s" % (geometry(),))
        icon = subprocess.run(["xprop", "-name", TITLE, "_NET_WM_ICON"], capture_output=True, text=True).stdout
        check("=" in icon and "not found" not in icon,
              "the window carries an icon for the task bar")

        unnamed = [n.getRoleName() for n in walk(window)
                   if n.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_PAGE_TAB,
                                      pyatspi.ROLE_LABEL) and not n.name]
        check(not unnamed, "every field, button, tab and label has an accessible name %s" % unnamed)
        shot("split-page.png")

        # Split: 120 photos into A50, B50, C20.
        photos = os.path.join(work, "photos")
        os.makedirs(photos)
        for i in range(120):
            with open(os.path.join(photos, "IMG_%04d.JPG" % i), "w") as f:
                f.write(str(i))
        split_source = find(window, pyatspi.ROLE_TEXT, "โฟลเดอร์ต้นทาง")
        type_into(split_source, photos)
        check(text_of(split_source) == photos, "the source field holds what was typed")
        click(find(window, pyatspi.ROLE_PUSH_BUTTON, "Start Process"))
        labels = answer_box(app, "Success")
        check("เสร็จสิ้น! แยกภาพเป็น 3 โฟลเดอร์" in labels, "the Split's success box: %s" % labels)
        check(sorted(os.listdir(photos)) == ["A50", "B50", "C20"], "A50, B50 and C20 on disk")
        check(text_of(split_source) == photos, "the source field kept its text")

        # Mix the groups back into one folder elsewhere; the source folder goes.
        click(find(window, pyatspi.ROLE_PAGE_TAB, "Mix Folder"))
        mix_source = wait_for(lambda: find(window, pyatspi.ROLE_TEXT, "โฟลเดอร์ต้นทาง"), "the Mix page")
        mix_destination = find(window, pyatspi.ROLE_TEXT, "โฟลเดอร์ปลายทาง")
        check(text_of(mix_source) == "", "the Mix page's source field is its own")
        shot("mix-page.png")
        out = os.path.join(work, "out")
        type_into(mix_source, photos)
        type_into(mix_destination, out)
        click(find(window, pyatspi.ROLE_PUSH_BUTTON, "Start Process"))
        labels = answer_box(app, "Success")
        combined = "ALL_%s_A120" % time.strftime("%d%m%y")
        check("รวมภาพทั้งหมด 120 รูปไว้ในโฟลเดอร์ '%s' เรียบร้อยแล้ว!" % combined in labels,
              "the Mix's success box: %s" % labels)
        check(os.listdir(out) == [combined] and len(os.listdir(os.path.join(out, combined))) == 120,
              "120 files in out/" + combined)
        check(not os.path.exists(photos), "the emptied source folder is gone")

        # A missing source.
        missing = os.path.join(work, "no such folder")
        type_into(mix_source, missing)
        click(find(window, pyatspi.ROLE_PUSH_BUTTON, "Start Process"))
        labels = answer_box(app, "Error")
        check("Folder '%s' ไม่พบ" % missing in labels, "the not-found box: %s" % labels)
        check(os.listdir(work) == ["out"], "nothing was made for the missing source")

        click(find(window, pyatspi.ROLE_PAGE_TAB, "Split Folder"))
        check(text_of(find(window, pyatspi.ROLE_TEXT, "โฟลเดอร์ต้นทาง")) == photos,
              "the Split page kept its text across tabs")

        # A run of 11 files is over before the progress window would show; two of them are
        # twins, and the end box lists the one that took a new name under its details.
        click(find(window, pyatspi.ROLE_PAGE_TAB, "Mix Folder"))
        few = os.path.join(work, "few")
        make_photos(few, 10, 10)
        os.makedirs(os.path.join(few, "cam"))
        with open(os.path.join(few, "cam", "IMG_0000.JPG"), "w") as f:
            f.write("twin")
        type_into(mix_source, few)
        type_into(mix_destination, os.path.join(work, "few-out"))
        click(find(window, pyatspi.ROLE_PUSH_BUTTON, "Start Process"))
        saw_progress = False

        def success_box():
            nonlocal saw_progress
            saw_progress = saw_progress or find(app, pyatspi.ROLE_PROGRESS_BAR, "ความคืบหน้า") is not None
            return find(app, pyatspi.ROLE_DIALOG, "Success") or find(app, pyatspi.ROLE_ALERT, "Success")

        box = wait_for(success_box, "the Success box of the 11 files", every=0.05)
        check(not saw_progress, "a run of 11 files shows no progress window")
        details = find(box, None, "ไฟล์ที่เปลี่ยนชื่อ", showing=False)
        listed = text_of(details) if details is not None else ""
        twin = os.path.join(few, "cam", "IMG_0000.JPG")
        check(listed == "%s → ALL_%s_A11/IMG_0000 (2).JPG" % (twin, time.strftime("%d%m%y")),
              "the end box lists the renamed twin under its details: %r" % listed)
        show_details = [n for n in walk(box) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and "รายละเอียด" in (n.name or "")]
        if show_details:
            click(show_details[0])
            time.sleep(0.5)
        answer_box(app, "Success", "box-renamed-details.png")  # the picture with the details open

        # "ย้อนกลับ" takes the Mix back: every file at its old place, the new folder gone.
        undo = find(window, pyatspi.ROLE_PUSH_BUTTON, "ย้อนกลับ")
        check(undo is not None and undo.getState().contains(pyatspi.STATE_ENABLED),
              "the Mix page offers ย้อนกลับ after its run")
        click(undo)
        labels = answer_box(app, "Success", "box-undo.png")
        check("ย้ายกลับที่เดิมแล้ว 11 ไฟล์" in labels, "the undo's box: %s" % labels)
        expected = sorted(["IMG_%04d.JPG" % i for i in range(10)] + ["cam"])
        with open(os.path.join(few, "cam", "IMG_0000.JPG")) as f:
            twin_back = f.read() == "twin"
        check(sorted(os.listdir(few)) == expected and twin_back, "the Mix's files are back where they were")
        check(not os.path.exists(os.path.join(work, "few-out")), "the folder the Mix made is gone")
        check(not find(window, pyatspi.ROLE_PUSH_BUTTON, "ย้อนกลับ").getState().contains(pyatspi.STATE_ENABLED),
              "an undo is not offered again")

        # Ctrl+Z takes a Split back the same way.
        click(find(window, pyatspi.ROLE_PAGE_TAB, "Split Folder"))
        split_source = wait_for(lambda: find(window, pyatspi.ROLE_TEXT, "โฟลเดอร์ต้นทาง"), "the Split page")
        type_into(split_source, few)
        click(find(window, pyatspi.ROLE_PUSH_BUTTON, "Start Process"))
        answer_box(app, "Success")
        check(sorted(os.listdir(few)) == ["A10", "cam"], "the Split made A10")
        # With no window manager here, the keyboard goes back to the main window by hand.
        xdotool("search", "--name", TITLE, "windowfocus", "--sync")
        xdotool("key", "ctrl+z")
        labels = answer_box(app, "Success")
        check("ย้ายกลับที่เดิมแล้ว 10 ไฟล์" in labels, "Ctrl+Z's undo box: %s" % labels)
        check(sorted(os.listdir(few)) == expected, "Ctrl+Z put the Split's files back")
    finally:
        stop(program)

    long_run(work)
    refused_run(work)
    as_a_person_sees_it(work)
    shutil.rmtree(work, ignore_errors=True)
    if failures:
        raise SystemExit("%d checks failed" % len(failures))
    print("all checks passed; screenshots in " + OUT)


if __name__ == "__main__":
    main()
