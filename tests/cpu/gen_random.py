#!/usr/bin/env python3
"""Writes a random MIPS32r2 instruction sequence as a mipsel Linux program.

The program runs straight-line random code with forward branches and jumps
of every kind (delay slots filled with random instructions), short counted
loops, loads and stores of every width and alignment on a data block, and
the multiply/divide unit. At checkpoints it copies every register it uses
plus HI/LO into a dump area; at the end it writes the dump area and the data
block to stdout and exits. The same binary runs under vboard exec and
qemu-mipsel, and their outputs must be identical.

usage: gen_random.py SEED OUT.S [--length N]
"""
import argparse
import random

# Registers: $0 zero, $26 loop counter, $27 dump pointer, $29 sp, $30 data
# pointer are reserved; the rest are fair game.
REGS = [r for r in range(1, 32) if r not in (26, 27, 29, 30)]
DATA_SIZE = 512  # bytes; $30 points at the middle


class Gen:
    def __init__(self, seed, length):
        self.rng = random.Random(seed)
        self.length = length
        self.out = []
        self.labels = 0
        self.checkpoints = 0

    def emit(self, s):
        self.out.append("    " + s)

    def label(self):
        self.labels += 1
        return "L%d" % self.labels

    def reg(self, avoid=()):
        while True:
            r = self.rng.choice(REGS)
            if r not in avoid:
                return r

    def imm16(self):
        return self.rng.choice([self.rng.randint(-32768, 32767), self.rng.randint(-8, 8), 0x7FFF, -32768])

    def uimm16(self):
        return self.rng.choice([self.rng.randint(0, 0xFFFF), self.rng.randint(0, 15), 0xFFFF, 0x8000])

    def value(self):
        rng = self.rng
        return rng.choice([
            rng.getrandbits(32), rng.getrandbits(32), rng.randint(0, 255), rng.randint(0, 0xFFFF),
            0, 1, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, (rng.randint(-300, 300)) & 0xFFFFFFFF,
        ])

    # ---- single instructions (never control transfers) ----------------------
    def alu(self, avoid=()):
        """One random non-control instruction; writes no register in avoid."""
        rng = self.rng
        d = self.reg(avoid)
        s, t = self.reg(), self.reg()
        kind = rng.randrange(13)
        if kind == 0:
            op = rng.choice(["addu", "subu", "and", "or", "xor", "nor", "slt", "sltu", "movz", "movn",
                             "sllv", "srlv", "srav", "rotrv", "mul"])
            self.emit("%s $%d, $%d, $%d" % (op, d, s, t))
        elif kind == 1:
            op = rng.choice(["addiu", "slti", "sltiu"])
            self.emit("%s $%d, $%d, %d" % (op, d, s, self.imm16()))
        elif kind == 2:
            op = rng.choice(["andi", "ori", "xori"])
            self.emit("%s $%d, $%d, %d" % (op, d, s, self.uimm16()))
        elif kind == 3:
            op = rng.choice(["sll", "srl", "sra", "rotr"])
            self.emit("%s $%d, $%d, %d" % (op, d, t, rng.randrange(32)))
        elif kind == 4:
            self.emit("lui $%d, %d" % (d, self.uimm16()))
        elif kind == 5:
            # add/addi/sub trap on overflow: halve the operands first so the
            # result always fits (the trap itself is covered elsewhere).
            a = self.reg(avoid)
            b = self.reg(avoid + (a,))
            self.emit("sra $%d, $%d, 1" % (a, s))
            self.emit("sra $%d, $%d, 1" % (b, t))
            op = rng.choice(["add", "sub", "addi"])
            if op == "addi":
                self.emit("addi $%d, $%d, %d" % (d, a, self.imm16()))
            else:
                self.emit("%s $%d, $%d, $%d" % (op, d, a, b))
        elif kind == 6:
            op = rng.choice(["mult", "multu", "madd", "maddu", "msub", "msubu", "div", "divu"])
            if op.startswith("div"):  # the three-operand form is the real instruction
                self.emit("%s $0, $%d, $%d" % (op, s, t))
            else:
                self.emit("%s $%d, $%d" % (op, s, t))
        elif kind == 7:
            op = rng.choice(["mfhi", "mflo"])
            self.emit("%s $%d" % (op, d))
        elif kind == 8:
            op = rng.choice(["mthi", "mtlo"])
            self.emit("%s $%d" % (op, s))
        elif kind == 9:
            op = rng.choice(["clz", "clo", "seb", "seh", "wsbh"])
            if op in ("clz", "clo"):
                self.emit("%s $%d, $%d" % (op, d, s))
            else:
                self.emit("%s $%d, $%d" % (op, d, t))
        elif kind == 10:
            pos = rng.randrange(32)
            size = rng.randint(1, 32 - pos)
            op = rng.choice(["ext", "ins"])
            self.emit("%s $%d, $%d, %d, %d" % (op, d, s, pos, size))
        elif kind == 11:
            self.mem(avoid)
        else:
            self.emit(rng.choice(["nop", "ehb", "ssnop", "sync", "pref 0, 4($30)", "pref 1, -8($30)"]))

    def mem(self, avoid=()):
        rng = self.rng
        op = rng.choice(["lb", "lbu", "lh", "lhu", "lw", "lwl", "lwr", "sb", "sh", "sw", "swl", "swr",
                         "lwl+lwr", "swl+swr", "ll+sc"])
        align = {"lh": 2, "lhu": 2, "sh": 2, "lw": 4, "sw": 4, "ll+sc": 4}.get(op, 1)
        off = rng.randrange(-DATA_SIZE // 2, DATA_SIZE // 2 - 8) // align * align
        d = self.reg(avoid)
        if op == "lwl+lwr":  # the unaligned-load idiom
            self.emit("lwl $%d, %d($30)" % (d, off + 3))
            self.emit("lwr $%d, %d($30)" % (d, off))
        elif op == "swl+swr":
            s = self.reg()
            self.emit("swl $%d, %d($30)" % (s, off + 3))
            self.emit("swr $%d, %d($30)" % (s, off))
        elif op == "ll+sc":
            e = self.reg(avoid + (d,))
            self.emit("ll $%d, %d($30)" % (d, off))
            self.emit("addiu $%d, $%d, %d" % (e, d, rng.randint(-5, 5)))
            self.emit("sc $%d, %d($30)" % (e, off))
        elif op.startswith("s"):
            self.emit("%s $%d, %d($30)" % (op, self.reg(), off))
        else:
            self.emit("%s $%d, %d($30)" % (op, d, off))

    # ---- control flow ----------------------------------------------------
    def cond_branch(self):
        rng = self.rng
        target = self.label()
        likely = rng.random() < 0.35
        kind = rng.randrange(4)
        s = self.reg()
        t = s if rng.random() < 0.3 else self.reg()
        if kind == 0:
            op = rng.choice(["beq", "bne"]) + ("l" if likely else "")
            self.emit("%s $%d, $%d, %s" % (op, s, t, target))
        elif kind == 1:
            op = rng.choice(["blez", "bgtz", "bltz", "bgez"]) + ("l" if likely else "")
            self.emit("%s $%d, %s" % (op, s, target))
        elif kind == 2:
            # link forms: $31 gets the return address, so $31 is not the source
            s = self.reg((31,))
            op = rng.choice(["bltzal", "bgezal"]) + ("l" if likely else "")
            self.emit("%s $%d, %s" % (op, s, target))
        else:
            self.emit("bal %s" % target)
        self.alu()  # delay slot
        for _ in range(rng.randint(0, 4)):
            self.alu()
        self.out.append(target + ":")

    def jump(self):
        rng = self.rng
        target = self.label()
        kind = rng.randrange(5)
        if kind == 0:
            self.emit("j %s" % target)
            self.alu()
        elif kind == 1:
            self.emit("jal %s" % target)
            self.alu()
        else:
            t = self.reg((31,))
            self.emit("la $%d, %s" % (t, target))
            if kind == 2:
                self.emit(rng.choice(["jr", "jr.hb"]) + " $%d" % t)
                self.alu()
            else:
                d = self.reg((t,))
                self.emit("%s $%d, $%d" % (rng.choice(["jalr", "jalr.hb"]), d, t))
                self.alu((t,))
        for _ in range(rng.randint(0, 3)):
            self.alu()
        self.out.append(target + ":")

    def loop(self):
        rng = self.rng
        top = self.label()
        self.emit("li $26, %d" % rng.randint(1, 5))
        self.out.append(top + ":")
        for _ in range(rng.randint(1, 6)):
            self.alu((26,))
        self.emit("addiu $26, $26, -1")
        if rng.random() < 0.5:
            self.emit("bnez $26, %s" % top)
            self.alu((26,))
        else:
            self.emit("bgtzl $26, %s" % top)  # the slot runs only when looping
            self.alu((26,))

    def checkpoint(self):
        self.checkpoints += 1
        for i, r in enumerate(REGS):
            self.emit("sw $%d, %d($27)" % (r, 4 * i))
        n = len(REGS)
        self.emit("mfhi $1")
        self.emit("sw $1, %d($27)" % (4 * n))
        self.emit("mflo $1")
        self.emit("sw $1, %d($27)" % (4 * n + 4))
        self.emit("lw $1, 0($27)")
        self.emit("addiu $27, $27, %d" % (4 * n + 8))

    def program(self):
        rng = self.rng
        self.out += [
            "    .set noreorder", "    .set noat", "    .text", "    .globl __start", "__start:",
            "    la $30, data + %d" % (DATA_SIZE // 2), "    la $27, dump",
        ]
        for r in REGS:
            self.emit("li $%d, 0x%08x" % (r, self.value()))
        self.emit("mthi $%d" % self.reg())
        self.emit("mtlo $%d" % self.reg())
        since = 0
        for _ in range(self.length):
            p = rng.random()
            if p < 0.70:
                self.alu()
            elif p < 0.85:
                self.cond_branch()
            elif p < 0.93:
                self.jump()
            else:
                self.loop()
            since += 1
            if since >= 40:
                self.checkpoint()
                since = 0
        self.checkpoint()
        self.out += [
            "    li $4, 1", "    la $5, dump", "    subu $6, $27, $5", "    li $2, 4004", "    syscall",
            "    li $4, 1", "    la $5, data", "    li $6, %d" % DATA_SIZE, "    li $2, 4004", "    syscall",
            "    li $4, 0", "    li $2, 4001", "    syscall",
            "    .data", "    .align 4", "data:",
        ]
        for i in range(0, DATA_SIZE, 16):
            self.out.append("    .byte " + ", ".join(str(rng.randrange(256)) for _ in range(16)))
        self.out += ["    .bss", "    .align 4", "dump:", "    .space %d" % ((self.checkpoints + 1) * 4 * (len(REGS) + 2))]
        return "\n".join(self.out) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("seed", type=int)
    ap.add_argument("out")
    ap.add_argument("--length", type=int, default=1500)
    a = ap.parse_args()
    text = Gen(a.seed, a.length).program()
    with open(a.out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
