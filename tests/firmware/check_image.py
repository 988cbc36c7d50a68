#!/usr/bin/env python3
"""Checks a firmware image with tools that do not share our code:
srecord (srec_info, srec_cat) reads the HEX file, llvm-objdump and llvm-nm
read the ELF file.

  check_image.py hex     --image DIR/NAME --config W2,W1,W0
  check_image.py vectors --image DIR/NAME [--vector 4=_T1Interrupt ...]
  check_image.py delay   --image DIR/NAME
Tools come from --srec-info, --srec-cat, --objdump, --nm.
"""
import argparse
import re
import subprocess
import sys

PROGRAM_FLASH = (0x1D000000, 0x1D080000)
BOOT_FLASH = (0x1FC00000, 0x1FC03000)
DEBUG_EXECUTIVE = (0x1FC02000, 0x1FC02FF0)  # kept free in boot flash
CONFIG_WORDS = 0x1FC02FF0
EBASE = 0x9FC01000
RESET_VECTOR = 0xBFC00000
WDTCONSET = 0xBF800008

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


# ---- readers ---------------------------------------------------------------

def hex_bytes(tools, hexfile, start, end):
    """Bytes start..end-1 of the HEX file, absent bytes as 0xFF (erased)."""
    data = run(tools.srec_cat, hexfile, "-intel", "-crop", hex(start), hex(end),
               "-fill", "0xFF", hex(start), hex(end), "-offset", hex(-start), "-o", "-", "-binary")
    assert len(data) == end - start, (len(data), end - start)
    return data


def hex_ranges(tools, hexfile):
    """Address ranges holding data, as srec_info reports them."""
    text = run(tools.srec_info, hexfile, "-intel").decode()
    ranges = []
    for first, last in re.findall(r"([0-9A-F]{8}) - ([0-9A-F]{8})", text):
        ranges.append((int(first, 16), int(last, 16) + 1))
    return ranges


def symbols(tools, elf):
    table = {}
    for line in run(tools.nm, elf).decode().splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def sections(tools, elf):
    """Loadable sections with contents: name -> (size, vma, lma)."""
    out = run(tools.objdump, "-h", elf).decode().splitlines()
    result = {}
    for i, line in enumerate(out):
        m = re.match(r"\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)?\s*(.*)", line)
        if not m:
            continue
        name, size, vma = m.group(1), int(m.group(2), 16), int(m.group(3), 16)
        lma = int(m.group(4), 16) if m.group(4) else vma
        flags = m.group(5)
        if "DATA" in flags or "TEXT" in flags:
            result[name] = (size, vma, lma)
    return result


def section_contents(tools, elf, name):
    text = run(tools.objdump, "-s", "-j", name, elf).decode()
    data = bytearray()
    for line in text.splitlines():
        m = re.match(r"\s*([0-9a-f]{8}) ((?:[0-9a-f]{2,8} ?){1,4})", line)
        if m:
            data += bytes.fromhex(m.group(2).replace(" ", ""))
    return bytes(data)


def disassemble(tools, elf, *selector):
    """[(address, mnemonic, operands, comment)] from llvm-objdump."""
    text = run(tools.objdump, "-d", "-z", "--no-show-raw-insn", *selector, elf).decode()
    insns = []
    for line in text.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\s+(\S+)\s*([^<]*)(<.*>)?", line)
        if m:
            insns.append((int(m.group(1), 16), m.group(2), m.group(3).strip(), m.group(4) or ""))
    return insns


def branch_target(insn, syms):
    """Absolute target of a branch/jump from objdump's <symbol+offset> note."""
    m = re.match(r"<([^+>]+)(?:\+0x([0-9a-f]+))?>", insn[3])
    if not m or m.group(1) not in syms:
        return None
    return syms[m.group(1)] + int(m.group(2) or "0", 16)


def is_branch(mnemonic):
    return (mnemonic.startswith("b") and mnemonic != "break") or mnemonic in ("j", "jal", "jr", "jalr")


# ---- checks --------------------------------------------------------------------

def check_hex(tools, image, config):
    hexfile, elf = image + ".hex", image + ".elf"

    # Record types and checksums, straight from the text.
    types = set()
    with open(hexfile) as f:
        lines = [l.strip() for l in f if l.strip()]
    for n, line in enumerate(lines, 1):
        if not check(line.startswith(":"), f"line {n}: not a HEX record"):
            continue
        raw = bytes.fromhex(line[1:])
        check(sum(raw) & 0xFF == 0, f"line {n}: bad checksum")
        types.add(raw[3])
    check(types <= {0x00, 0x01, 0x04}, f"record types {sorted(types)}: only 00, 01, 04 allowed")
    check(lines and lines[-1] == ":00000001FF", "last record is not end-of-file")

    # Data only inside program flash and boot flash, none in the debug executive area.
    ranges = hex_ranges(tools, hexfile)
    check(ranges, "HEX file holds no data")
    for first, end in ranges:
        inside = any(lo <= first and end <= hi for lo, hi in (PROGRAM_FLASH, BOOT_FLASH))
        check(inside, f"data at 0x{first:08X}..0x{end - 1:08X} is outside flash")
        check(end <= DEBUG_EXECUTIVE[0] or first >= DEBUG_EXECUTIVE[1],
              f"data at 0x{first:08X}..0x{end - 1:08X} overlaps the debug executive area")

    # Configuration words: DEVCFG3 erased, DEVCFG2/1/0 as given.
    words = hex_bytes(tools, hexfile, CONFIG_WORDS, CONFIG_WORDS + 16)
    got = [int.from_bytes(words[i:i + 4], "little") for i in range(0, 16, 4)]
    want = [0xFFFFFFFF] + config
    for name, g, w in zip(("DEVCFG3", "DEVCFG2", "DEVCFG1", "DEVCFG0"), got, want):
        check(g == w, f"{name} is 0x{g:08X}, expected 0x{w:08X}")

    # Every loadable ELF section is in the HEX file at its physical address.
    secs = sections(tools, elf)
    for name, (size, vma, lma) in secs.items():
        if size == 0:
            continue
        check(lma == vma & 0x1FFFFFFF or name == ".data",
              f"{name}: load address 0x{lma:08X} is not the physical address of 0x{vma:08X}")
        expected = section_contents(tools, elf, name)
        check(len(expected) == size, f"{name}: objdump gave {len(expected)} of {size} bytes")
        check(hex_bytes(tools, hexfile, lma, lma + size) == expected,
              f"{name}: HEX bytes at 0x{lma:08X} differ from the ELF section")
    if ".data" in secs and secs[".data"][0]:
        lma = secs[".data"][2]
        check(PROGRAM_FLASH[0] <= lma < PROGRAM_FLASH[1], f".data initial values at 0x{lma:08X}, not in program flash")

    # The reset vector: our entry symbol at 0xBFC00000, its code at physical 0x1FC00000.
    syms = symbols(tools, elf)
    check(syms.get("_reset") == RESET_VECTOR, "_reset is not at 0xBFC00000")
    check(".reset" in secs and secs[".reset"][1] == RESET_VECTOR and secs[".reset"][2] == BOOT_FLASH[0],
          "no reset code at 0xBFC00000 / physical 0x1FC00000")
    header = run(tools.objdump, "-f", elf).decode()
    check(re.search(r"start address:? 0xbfc00000\b", header) is not None, "ELF entry point is not 0xBFC00000")

    # Fully linked, no runtime helpers (division, memory functions) pulled in.
    undefined = run(tools.nm, "-u", elf).decode().split()
    check(not undefined, f"undefined symbols: {undefined}")
    helpers = [s for s in syms if re.match(r"__(u?div|u?mod)[sd]i3$", s)]
    check(not helpers, f"runtime division helpers present: {helpers}")


def slot_address(tools, elf, vector):
    start = EBASE + 0x200 + 32 * vector
    insns = disassemble(tools, elf, f"--start-address=0x{start:x}", f"--stop-address=0x{start + 12:x}")
    return insns


def check_vectors(tools, image, bound):
    elf = image + ".elf"
    syms = symbols(tools, elf)
    common, default = syms.get("__isr_common"), syms.get("_DefaultInterrupt")
    check(common is not None and default is not None, "interrupt entry or default handler missing")
    for name in bound.values():
        check(name in syms, f"handler {name} not in the image")
    if failures:
        return

    for vector in range(64):
        insns = slot_address(tools, elf, vector)
        where = f"vector {vector} slot (0x{EBASE + 0x200 + 32 * vector:08X})"
        if not check(len(insns) == 3, f"{where}: expected 3 instructions, got {len(insns)}"):
            continue
        (_, m0, o0, _), jump, (_, m2, o2, _) = insns
        hi = re.fullmatch(r"\$27, (\d+)", o0)
        lo = re.fullmatch(r"\$27, \$27, (-?\d+)", o2)
        if not check(m0 == "lui" and m2 == "addiu" and hi and lo, f"{where}: does not load a handler into k1"):
            continue
        address = ((int(hi.group(1)) << 16) + int(lo.group(1))) & 0xFFFFFFFF
        check(jump[1] == "j" and branch_target(jump, syms) == common, f"{where}: does not jump to __isr_common")
        want_name = bound.get(vector, "_DefaultInterrupt")
        check(address == syms[want_name],
              f"{where}: handler 0x{address:08X}, expected {want_name} at 0x{syms[want_name]:08X}")

    # General exception: a software breakpoint, then a branch to itself.
    ge = disassemble(tools, elf, f"--start-address=0x{EBASE + 0x180:x}", f"--stop-address=0x{EBASE + 0x18c:x}")
    check(len(ge) == 3 and ge[0][1] == "sdbbp" and ge[1][1] == "b" and branch_target(ge[1], syms) == ge[1][0],
          "general exception (EBase + 0x180) is not a breakpoint followed by an endless loop")


def check_delay(tools, image):
    elf = image + ".elf"
    syms = symbols(tools, elf)
    name = "_Z9Delay_xmSj"
    if not check(name in syms, "Delay_xmS not in the image"):
        return
    insns = disassemble(tools, elf, f"--disassemble-symbols={name}")
    delay_slot = {insns[i + 1][0] for i in range(len(insns) - 1) if is_branch(insns[i][1])}

    # Registers holding WDTCONSET's address and the value 1.
    regs = {}
    for _, m, ops, _ in insns:
        if m == "lui":
            r, v = ops.split(", ")
            regs[r] = int(v) << 16
        elif m == "ori":
            r, s, v = ops.split(", ")
            if s in regs:
                regs[r] = regs[s] | int(v)
        elif m == "addiu" and ", $zero, " in ops:
            r, _, v = ops.split(", ")
            regs[r] = int(v)

    # One store to a register address: the watchdog clear. The other stores
    # are the round counter's, on the stack.
    stores = [i for i in insns if i[1] in ("sw", "sh", "sb")]
    sfr_stores = [i for i in stores if not i[2].endswith("($sp)")]
    check(len(sfr_stores) == 1, f"expected exactly one store outside the stack, found {len(sfr_stores)}")
    if sfr_stores:
        value, base = re.fullmatch(r"(\$\w+), 0\((\$\w+)\)", sfr_stores[0][2]).groups()
        check(regs.get(base) == WDTCONSET, "the store does not go to WDTCONSET")
        check(regs.get(value) == 1, "the store does not write 1")

    own_nops = [i for i in insns if i[1] == "nop" and i[0] not in delay_slot]
    check(len(own_nops) == 2, f"expected 2 nops outside branch delay slots, found {len(own_nops)}")

    # Loops: the inner one is the shorter backward branch.
    loops = []
    for i, insn in enumerate(insns):
        target = branch_target(insn, syms) if is_branch(insn[1]) else None
        if target is not None and target <= insn[0]:
            loops.append((target, insns[i + 1][0], insn))
    if not check(len(loops) == 2, f"expected two loops, found {len(loops)}"):
        return
    loops.sort(key=lambda l: l[1] - l[0])
    (in_lo, in_hi, in_branch), (out_lo, out_hi, _) = loops
    check(out_lo <= in_lo and in_hi <= out_hi, "inner loop is not inside the outer loop")
    body = [i for i in insns if in_lo <= i[0] <= in_hi]
    check(sum(1 for i in own_nops if in_lo <= i[0] <= in_hi) == 1, "inner loop does not execute exactly one nop per round")
    check(any(i is sfr_stores[0] for i in body) if sfr_stores else False, "the WDTCONSET write is not in the inner loop")
    check([i for i in own_nops if out_lo <= i[0] < in_lo] != [], "no nop in the outer loop before the inner loop")

    # 255 rounds: the counter (a stack slot) starts at 0 before the inner
    # loop, goes up by 1 per round and the loop runs while it is below 255.
    slot = None
    for i in insns:
        if out_lo <= i[0] < in_lo and i[1] == "sw" and i[2].startswith("$zero, ") and i[2].endswith("($sp)"):
            slot = i[2].split(", ")[1]
    if not check(slot is not None, "the round counter is not set to 0 before the inner loop"):
        return
    check(in_branch[1] == "bnez", "inner loop does not end in a bnez")
    text = [(m, ops) for _, m, ops, _ in body]
    loads = [ops.split(", ")[0] for m, ops in text if m == "lw" and ops.endswith(slot)]
    check(any(m == "addiu" and ops.split(", ")[1] in loads and ops.endswith(", 1") for m, ops in text)
          and any(m == "sw" and ops.endswith(slot) for m, ops in text), "the round counter does not step up by 1")
    check(any(m == "sltiu" and ops.endswith(", 255") for m, ops in text), "the inner loop does not stop at 255")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("check", choices=["hex", "vectors", "delay"])
    p.add_argument("--image", required=True, help="path without .elf/.hex")
    p.add_argument("--config", help="DEVCFG2,DEVCFG1,DEVCFG0")
    p.add_argument("--vector", action="append", default=[], help="N=handler")
    p.add_argument("--srec-info", default="srec_info")
    p.add_argument("--srec-cat", default="srec_cat")
    p.add_argument("--objdump", default="llvm-objdump")
    p.add_argument("--nm", default="llvm-nm")
    tools = p.parse_args()

    if tools.check == "hex":
        check_hex(tools, tools.image, [int(w, 16) for w in tools.config.split(",")])
    elif tools.check == "vectors":
        bound = {int(v.split("=")[0]): v.split("=")[1] for v in tools.vector}
        check_vectors(tools, tools.image, bound)
    else:
        check_delay(tools, tools.image)

    for f in failures:
        print(f"FAIL {tools.image}: {f}")
    if not failures:
        print(f"ok {tools.check} {tools.image}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
