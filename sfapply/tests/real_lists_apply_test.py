#!/usr/bin/env python3
"""Sfapply over real boards' lists, laid out as areas as real_lists_test.py lays them out.

  real_lists_apply_test.py LISTS BIN_DIR

Every list twice (all files there, then one name in five deleted): corvane prunes it, dremis
writes the batch, and sfapply must then give the list its pruned list's bytes, with status 0;
a second run must find it already its pruned list; and after an upload (a file, and its entry
added to the list's end) the list must be left as it is, with status 100. LISTS is a folder of
lists (exit 77, skipped, where it is absent).
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "corvane", "tests"))
import real_lists_test as real  # noqa: E402  (the lists' layout is that test's)


def run(program, arguments, cwd):
    return subprocess.run([program] + arguments, cwd=cwd, capture_output=True)


def main(argv):
    lists, bin_dir = argv[1], os.path.abspath(argv[2])
    if not os.path.isdir(lists):
        print("no lists in %s: skipped" % lists)
        return 77
    corvane, dremis, sfapply = (os.path.join(bin_dir, p) for p in ("corvane", "dremis", "sfapply"))
    failed = []
    count = 0
    with tempfile.TemporaryDirectory(prefix="sffiles-real-apply-") as tmp:
        for area in real.areas(lists):
            for label, gone in (("all", set()), ("fifth", area.gone_fifth())):
                count += 1
                name = "%s (%s)" % (area.name, label)
                where = os.path.join(tmp, area.name + "-" + label)
                real.lay_out(area, where, gone)
                bbs = os.path.join(tmp, "BBS-" + area.name + "-" + label)
                os.makedirs(bbs)
                with open(os.path.join(bbs, "Corvane.Dat"), "wb") as out:
                    out.write(where.encode() + b"\r\n")
                steps = [run(corvane, ["CONFIG", str(area.header)], bbs), run(dremis, [], bbs)]
                if any(step.returncode != 0 for step in steps):
                    failed.append(name + ": corvane or dremis failed")
                    continue
                list_path = os.path.join(where, "SFFILES.BBS")
                with open(os.path.join(where, "Sffiles.bb2"), "rb") as f:
                    pruned = f.read()
                first = run(sfapply, ["Dremis.Bat"], bbs)
                with open(list_path, "rb") as f:
                    replaced = f.read()
                if first.returncode != 0 or replaced != pruned:
                    failed.append("%s: sfapply ended with %d, the list %s its pruned list: %s"
                                  % (name, first.returncode, "is" if replaced == pruned else
                                     "is not", real.show(first.stdout)))
                    continue
                second = run(sfapply, ["Dremis.Bat"], bbs)
                if second.returncode != 0 or b"unchanged: already its pruned list" not in \
                        second.stdout:
                    failed.append("%s: the second run said %s" % (name, real.show(second.stdout)))
                # An upload: its file, and its entry at the list's end in the list's line ends.
                open(os.path.join(where, "UPLOADED.ZIP"), "wb").close()
                end = b"\n" if real.lf_list(replaced) else b"\r\n"
                if replaced and not replaced.endswith((b"\n", b"\r")):
                    replaced += end
                uploaded = replaced + b"UPLOADED.ZIP   8,000 12-24-26  Uploaded since" + end
                with open(list_path, "wb") as f:
                    f.write(uploaded)
                third = run(sfapply, ["Dremis.Bat"], bbs)
                with open(list_path, "rb") as f:
                    after = f.read()
                if third.returncode != 100 or after != uploaded:
                    failed.append("%s: after an upload sfapply ended with %d: %s"
                                  % (name, third.returncode, real.show(third.stdout)))
    for line in failed:
        print("FAIL: " + line)
    if failed:
        return 1
    print("%d real lists: replaced by their pruned lists, then unchanged, then an upload kept"
          % count)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
