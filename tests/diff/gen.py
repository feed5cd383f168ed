#!/usr/bin/env python3
"""Random Roriv programs for comparing the engines.

`gen.py SEED` prints one program. A program depends on its seed alone, ends quickly (every
loop has a small fixed bound, recursion a small depth, and a cost budget caps the work of
nested loops and calls), and stays inside what the tree-walking evaluator and the virtual
machine must do alike. Rules the generator keeps, one line each, and why:

- Every `let` binds a fresh name, once: the machine gives a second `let` of a name a new slot, so functions compiled earlier would keep reading the old one.
- A function body names only globals, functions and structs defined above it: the compiler resolves names when it compiles the body.
- No name is read or assigned before it is bound: the machine rejects that at compile time, before any output, the evaluator only when it gets there.
- Loop variables, catch variables and names bound inside a block are never used after the block: a block that did not run leaves them unbound on the evaluator but present (empty) on the machine.
- An inner function reads only those names of its enclosing function that are bound once, outside any loop, and never assigned: the machine copies captured values when it makes the closure.
- Nothing assigns to a built-in's name, a function's name or a captured name, and no `let` shadows a built-in: those are compile errors, or copies, on the machine.
- Struct method names are never used as plain names, and structs are defined at the top level only: a method's own name is not defined inside it on the machine.
- Function values are never printed, turned into text, thrown, compared or stored in containers: their printed form differs between the engines and their equality is identity.
- Recursion stays a few calls deep and list literals short: the engines have different call-depth and stack limits.
- No `async`, `await` or `import`: the order in which tasks run is not fixed, and imports need files.
- A dictionary literal with an unhashable key has only literal values: the evaluator tests each key before its value, the machine after all pairs.
- Every statement stands on one line: error lines come from the node on the evaluator and from the line table on the machine, which agree there.
"""
import random
import sys

INT, FLOAT, STR, BOOL, NULL, LI, LS, DICT, ANY, FII = (
    "int", "float", "str", "bool", "null", "li", "ls", "dict", "any", "fii")
PRINTABLE = [INT, FLOAT, STR, BOOL, NULL, LI, LS, DICT]
DICT_KEYS = ["a", "b", "c", "k", "x y", ""]
STR_LITS = ["a", "b", "abc", "", "hello world", " pad ", "a,b,,c", "x-y-z", "é", "ünï",
            "tab\\there", "q\\\"uote", "back\\\\slash", "line\\nbreak", "Zz", "10", " 42 ",
            "3.5", "1e3", "nan", "-7", "AbC", "aaa"]
SMALL_STRS = ["a", "b", ",", "-", "", "ab", " ", "z"]
FLOAT_LITS = ["0.5", "1.5", "2.25", "0.1", "0.0", "3.0", "1000000.0", "0.0001", "0.00001",
              "12345678901234567.0", "7.75", "100.125"]
BIG_INTS = ["9223372036854775807", "4611686018427387904", "3037000499", "1000000007",
            "(-9223372036854775807 - 1)"]
BUILTINS = {"print", "len", "push", "pop", "keys", "values", "has", "int", "float", "range",
            "del", "type", "str"}


class Var:
    def __init__(self, name, typ, const, capturable=False, frozen=False, bounded=False,
                 param=False):
        self.name, self.type, self.const, self.param = name, typ, const, param
        self.capturable = capturable  # bound once outside loops in a function, never assigned
        self.frozen = frozen  # a list never changed in place: safe to iterate
        self.bounded = bounded  # a string of literal length: safe to iterate


class Func:
    def __init__(self, name, params, ret, rank):
        self.name, self.params, self.ret, self.rank = name, params, ret, rank
        self.cost = 1
        self.rec = False  # first parameter is a depth, called with 0..3


class Struct:
    def __init__(self, name):
        self.name = name
        self.fields = []  # (name, type) set by init
        self.init_params = []
        self.methods = []  # (name, param types, return type, cost)


class Scope:
    """One function body (or the program): its blocks of names and its cost budget."""

    def __init__(self, func, limit, outer=None):
        self.func, self.outer = func, outer
        self.blocks = [[]]  # names per open block; blocks[0] is the body's top level
        self.funcs = []  # functions defined at this body's top level
        self.loop_depth = 0
        self.total, self.mult, self.limit = 0, 1, limit
        self.in_finally = 0
        self.in_try = 0


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.n = 0
        self.lines = []
        self.indent = 0
        self.structs = []
        self.scope = Scope(None, 4000)
        self.global_scope = self.scope
        self.pure = False  # no strings or lists from names or calls: see stored()

    # ---- helpers ----
    def finished(self):
        """A rank for a definition that has just ended: larger than every rank before."""
        self.n += 1
        return self.n

    def fresh(self, prefix):
        self.n += 1
        return f"{prefix}{self.n}"

    def emit(self, text):
        self.lines.append("  " * self.indent + text)

    def chance(self, p):
        return self.r.random() < p

    def pick(self, seq):
        return self.r.choice(seq)

    def add_cost(self, c):
        self.scope.total += self.scope.mult * c

    def affordable(self, c):
        return self.scope.total + self.scope.mult * c <= self.scope.limit

    def visible_vars(self):
        s = self.scope
        out = [v for b in s.blocks for v in b]
        o = s.outer
        while o is not None and o.func is not None:
            out += [v for v in o.blocks[0] if v.capturable]
            o = o.outer
        if s is not self.global_scope:
            out += self.global_scope.blocks[0]
        return out

    def vars_of(self, typ):
        return [v for v in self.visible_vars() if v.type == typ]

    def assignable(self, typ=None):
        s = self.scope
        out = [v for b in s.blocks for v in b if not v.const]
        if s is not self.global_scope:
            out += [v for v in self.global_scope.blocks[0] if not v.const]
        return [v for v in out if typ is None or v.type == typ]

    def visible_funcs(self):
        out = list(self.global_scope.funcs)
        s = self.scope
        while s is not None and s.func is not None:
            out += s.funcs
            s = s.outer
        return out

    def own(self, typ, val):
        """A list value that no other name shares, so changing it in place changes nothing else."""
        if typ in (LI, LS) and val.isidentifier():
            return val + " + []"
        return val

    def bind(self, var):
        self.scope.blocks[-1].append(var)

    # ---- literals ----
    def int_lit(self):
        k = self.r.random()
        if k < 0.6:
            return str(self.r.randint(0, 12))
        if k < 0.8:
            return f"(-{self.r.randint(1, 9)})"
        if k < 0.9:
            return str(self.r.randint(13, 100000))
        return self.pick(BIG_INTS)

    def str_lit(self):
        return '"' + self.pick(STR_LITS) + '"'

    # ---- expressions ----
    def expr(self, typ, d=0):
        """An expression of the given type that does not fail."""
        if typ.startswith("S:"):
            return self.e_instance(typ, d)
        if d > 3:
            return self.leaf(typ)
        fn = getattr(self, "e_" + typ)
        return fn(d + 1)

    def e_instance(self, typ, d):
        vs = self.vars_of(typ)
        st = next(st for st in self.structs if "S:" + st.name == typ)
        if vs and (self.chance(0.7) or d > 3):
            return self.pick(vs).name
        return f"{st.name}({', '.join(self.expr(t, d + 1) for t in st.init_params)})"

    def stored(self, typ):
        """A value to store over an older one. Strings and lists come from literals only, so
        a value grows by a bounded amount per store and never doubles in a loop."""
        self.pure = True
        try:
            return self.own(typ, self.expr(typ))
        finally:
            self.pure = False

    def leaf(self, typ):
        vs = self.vars_of(typ)
        if self.pure and typ in (STR, LI, LS):
            vs = []
        if vs and self.chance(0.6):
            return self.pick(vs).name
        return {
            INT: self.int_lit, FLOAT: lambda: self.pick(FLOAT_LITS), STR: self.str_lit,
            BOOL: lambda: self.pick(["true", "false"]), NULL: lambda: "null",
            LI: lambda: "[" + ", ".join(self.int_lit() for _ in range(self.r.randint(0, 4))) + "]",
            LS: lambda: "[" + ", ".join(self.str_lit() for _ in range(self.r.randint(0, 3))) + "]",
            DICT: lambda: self.dict_lit(3),
            ANY: lambda: self.leaf(self.pick(PRINTABLE)),
        }[typ]()

    def dict_lit(self, d):
        ks = self.r.sample(DICT_KEYS, self.r.randint(0, 3))
        return "{" + ", ".join(f'"{k}": {self.expr(INT, d + 1)}' for k in ks) + "}"

    def calls_returning(self, typ):
        if self.pure and typ in (STR, LI, LS):
            return []
        return [f for f in self.visible_funcs() if f.ret == typ and self.affordable(f.cost)]

    def call(self, f, d):
        self.add_cost(f.cost)
        args = []
        for i, (pname, pt) in enumerate(f.params):
            if f.rec and i == 0:
                args.append(str(self.r.randint(0, 3)))
            elif pt == FII:
                # only a function that was finished before f: calls always go to a function
                # finished earlier, so they cannot cycle
                cands = [g for g in self.visible_funcs() if self.is_fii(g) and g.rank < f.rank]
                args.append(self.pick(cands).name)
            else:
                args.append(self.expr(pt, d + 1))
        return f"{f.name}({', '.join(args)})"

    def is_fii(self, f):
        return (f.ret == INT and len(f.params) == 1 and f.params[0][1] == INT and not f.rec
                and f.cost <= 30 and f.rank is not None)

    def struct_exprs(self, typ, d):
        """Field reads and method calls on instances that give `typ`."""
        out = []
        if self.pure and typ in (STR, LI, LS):
            return out
        for st in self.structs:
            insts = self.vars_of("S:" + st.name)
            if not insts:
                continue
            for fname, ft in st.fields:
                if ft == typ:
                    out.append(lambda st=st, fname=fname, insts=insts:
                               f"{self.pick(insts).name}.{fname}")
            for mname, ptypes, rt, cost in st.methods:
                if rt == typ and self.affordable(cost):
                    def m(insts=insts, mname=mname, ptypes=ptypes, cost=cost):
                        self.add_cost(cost)
                        args = ", ".join(self.expr(p, d + 1) for p in ptypes)
                        return f"{self.pick(insts).name}.{mname}({args})"
                    out.append(m)
        return out

    def choose(self, typ, d, options):
        fs = self.calls_returning(typ)
        if fs and self.chance(0.25):
            return self.call(self.pick(fs), d)
        fps = self.vars_of(FII) if typ == INT and self.affordable(30) else []
        if fps and self.chance(0.3):
            self.add_cost(30)
            return f"{self.pick(fps).name}({self.expr(INT, d + 1)})"
        ss = self.struct_exprs(typ, d)
        if ss and self.chance(0.2):
            return self.pick(ss)()
        if self.chance(0.3):
            return self.leaf(typ)
        return self.pick(options)()

    def e_int(self, d):
        e = lambda t=INT: self.expr(t, d)
        return self.choose(INT, d, [
            lambda: f"({e()} {self.pick(['+', '-', '*'])} {e()})",
            lambda: f"({e()} {self.pick(['/', '%'])} {self.pick(['1', '2', '3', '7', '(-1)', '(-2)', '10'])})",
            lambda: f"(-{e()})",
            lambda: f"len({self.expr(self.pick([STR, LI, LS, DICT]), d)})",
            lambda: f"int({self.pick(['true', 'false', '2.75', '(-2.5)', 'float(' + e() + ')'])})",
            lambda: f'int("{self.pick(["42", " 7 ", "-13", "+5", "0"])}")',
            lambda: f"{e(STR)}.find({e(STR)})",
            lambda: f"{e(STR)}.count({self.q(['a', 'b', ',', 'ab'])})",
            lambda: f"{e(LI)}.count({e()})",
            lambda: f"{e(LI)}.find({e()})",
            lambda: f'{e(DICT)}.get({self.key()}, {e()})',
            lambda: f"({e()} and {e()})",
            lambda: f"({e()} or {e()})",
            lambda: f"len({e(LI)} + {e(LI)})",
            lambda: f"{self.nonempty_li(d)}[{self.pick(['0', '(-1)'])}]",
        ])

    def nonempty_li(self, d):
        return "[" + ", ".join(self.expr(INT, d + 1) for _ in range(self.r.randint(1, 3))) + "]"

    def key(self):
        return '"' + self.pick(DICT_KEYS) + '"'

    def e_float(self, d):
        e = lambda t=FLOAT: self.expr(t, d)
        return self.choose(FLOAT, d, [
            lambda: f"({e()} {self.pick(['+', '-', '*'])} {e(self.pick([FLOAT, INT]))})",
            lambda: f"({e(self.pick([FLOAT, INT]))} {self.pick(['+', '-', '*'])} {e()})",
            lambda: f"({e()} / {self.pick(['2.0', '0.5', '3', '(-4.0)', '10.0'])})",
            lambda: f"({e()} % {self.pick(['2', '1.5', '(-2.5)'])})",
            lambda: f"float({e(INT)})",
            lambda: f'float("{self.pick(["1e3", " 2.5 ", "-0.0", "inf", "-Inf", "0x1p-2", "1_000.5", "nan"])}")',
            lambda: f"(-{e()})",
        ])

    def e_str(self, d):
        e = lambda t=STR: self.expr(t, d)
        return self.choose(STR, d, [
            lambda: f"({e()} + {e()})",
            lambda: f"str({self.expr(self.pick(PRINTABLE), d)})",
            lambda: f"type({self.expr(self.pick(PRINTABLE), d)})",
            lambda: f"{e()}.{self.pick(['upper', 'lower', 'strip', 'lstrip', 'rstrip'])}()",
            lambda: f"{e()}.replace({self.q(SMALL_STRS)}, {self.q(SMALL_STRS)})",
            lambda: f"{self.q(SMALL_STRS)}.join({e(LS)})",
            lambda: f"{self.q(['abc', 'é', 'xy'])}[{self.pick(['0', '1', '(-1)'])}]",
            lambda: f"({e()} or {e()})",
            lambda: f"({e()} and {e()})",
        ])

    def q(self, choices):
        return '"' + self.pick(choices) + '"'

    def e_bool(self, d):
        t = self.pick([INT, FLOAT, STR])
        a = lambda: self.expr(t, d)
        return self.choose(BOOL, d, [
            lambda: f"({a()} {self.pick(['<', '>', '<=', '>=', '==', '!='])} {a()})",
            lambda: f"({self.expr(INT, d)} {self.pick(['<', '>=', '=='])} {self.expr(FLOAT, d)})",
            lambda: f"({self.expr(self.pick(PRINTABLE), d)} {self.pick(['==', '!='])} {self.expr(self.pick(PRINTABLE), d)})",
            lambda: f"(not {self.expr(self.pick(PRINTABLE), d)})",
            lambda: f"(!{self.expr(self.pick(PRINTABLE), d)})",
            lambda: f"({self.expr(BOOL, d)} {self.pick(['and', 'or'])} {self.expr(BOOL, d)})",
            lambda: f"has({self.expr(DICT, d)}, {self.key()})",
            lambda: f"{self.expr(DICT, d)}.has({self.key()})",
            lambda: f"{self.expr(STR, d)}.{self.pick(['contains', 'startswith', 'endswith'])}({self.expr(STR, d)})",
            lambda: f"{self.expr(LI, d)}.contains({self.expr(self.pick([INT, FLOAT]), d)})",
        ])

    def e_null(self, d):
        return self.choose(NULL, d, [lambda: "null", lambda: f"{self.expr(DICT, d)}.get(\"zz\")"])

    def e_li(self, d):
        e = lambda: self.expr(INT, d)
        return self.choose(LI, d, [
            lambda: "[" + ", ".join(e() for _ in range(self.r.randint(0, 4))) + "]",
            lambda: f"range({self.r.randint(0, 5)})",
            lambda: f"range({self.r.randint(-3, 3)}, {self.r.randint(-3, 6)})",
            lambda: f"range({self.pick(['10', '0', '5', '(-4)'])}, {self.pick(['0', '10', '(-6)'])}, {self.pick(['3', '(-2)', '4', '(-3)'])})",
            lambda: f"({self.expr(LI, d)} + {self.expr(LI, d)})",
            lambda: f"values({self.expr(DICT, d)})",
            lambda: f"{self.expr(DICT, d)}.values()",
        ])

    def e_ls(self, d):
        return self.choose(LS, d, [
            lambda: "[" + ", ".join(self.expr(STR, d) for _ in range(self.r.randint(0, 3))) + "]",
            lambda: f"{self.expr(STR, d)}.split({self.q([',', '-', ' ', 'a', 'ab'])})",
            lambda: f"{self.expr(STR, d)}.split()",
            lambda: f"keys({self.expr(DICT, d)})",
            lambda: f"{self.expr(DICT, d)}.keys()",
            lambda: f"({self.expr(LS, d)} + {self.expr(LS, d)})",
        ])

    def e_dict(self, d):
        return self.choose(DICT, d, [lambda: self.dict_lit(d)])

    def e_any(self, d):
        k = self.r.random()
        if k < 0.15:
            return "[" + ", ".join(self.expr(ANY, d) for _ in range(self.r.randint(0, 3))) + "]"
        if k < 0.25:
            keys = [self.pick(["1", "2.5", "true", "null", '"s"', "(-3)", "0.0", '"1"', "false"])
                    for _ in range(self.r.randint(0, 3))]
            return "{" + ", ".join(f"{kk}: {self.expr(ANY, d)}" for kk in keys) + "}"
        if k < 0.3:
            return f"{self.expr(DICT, d)}.items()"
        ins = [v for st in self.structs for v in self.vars_of("S:" + st.name)]
        if ins and k < 0.4 and not self.pure:  # a field holding its own instance would print forever
            return self.pick(ins).name
        return self.expr(self.pick(PRINTABLE), d)

    # ---- expressions that may fail; used mostly inside try ----
    def risky(self):
        e = self.expr
        ints = self.vars_of(INT)
        iv = self.pick(ints).name if ints else "0"
        opts = [
            lambda: f"({e(INT)} / {iv})",
            lambda: f"({e(INT)} % {self.pick(['0', iv])})",
            lambda: f"({e(FLOAT)} / {self.pick(['0', '0.0', '(-0.0)'])})",
            lambda: f"{e(LI)}[{e(INT)}]",
            lambda: f"{e(STR)}[{e(INT)}]",
            lambda: f"{e(DICT)}[{self.key()}]",
            lambda: f"({e(STR)} + {e(INT)})",
            lambda: f"({e(self.pick([BOOL, LI, DICT, NULL]))} {self.pick(['+', '-', '*', '<'])} {e(self.pick([BOOL, LI, DICT, NULL, INT]))})",
            lambda: f'int({self.q(["x1", "4_2", "0x10", "1.5", "", "99999999999999999999"])})',
            lambda: f'float({self.q(["abc", "1e400", "", "1..2"])})',
            lambda: f"pop({e(LI)})",
            lambda: f"{e(STR)}.{self.pick(['nosuch', 'push', 'sort'])}()",
            lambda: f"{e(LI)}.{self.pick(['upper', 'get', 'pop'])}({e(INT)})",
            lambda: f"{e(DICT)}.{self.pick(['x', 'keys'])}",
            lambda: f"{e(INT)}({e(INT)})",
            lambda: f"[1, {self.q(SMALL_STRS)}].sort()",
            lambda: f"[{e(INT)}, [1]].sort()",
            lambda: f"range({e(INT)}, {e(INT)}, 0)",
            lambda: "range(" + self.pick(["1.5", "true", '"3"']) + ")",
            lambda: f"del({e(DICT)}, {self.key()})",
            lambda: f"{e(DICT)}.del({self.key()})",
            lambda: f"has({e(DICT)}, [1])",
            lambda: "{[1]: 2, \"k\": 3}",
            lambda: f"(-{e(self.pick([STR, LI, BOOL]))})",
            lambda: f"len({e(self.pick([INT, FLOAT, BOOL, NULL]))})",
            lambda: f"{e(STR)}.split(\"\")",
            lambda: f"\",\".join([{e(STR)}, {e(INT)}])",
            lambda: f"{e(DICT)}.get()",
            lambda: f"push({e(INT)}, 1)",
            lambda: f"int(float({self.q(['inf', 'nan', '-Inf'])}))",
            lambda: f"keys({e(LI)})",
            lambda: f"str()",
            lambda: f"{e(STR)}.replace(1, 2)",
        ]
        fs = [f for f in self.visible_funcs() if not f.rec and self.affordable(f.cost)]
        if fs:
            def wrong_args():
                f = self.pick(fs)
                n = len(f.params) + self.pick([-1, 1]) if f.params else 1
                return f"{f.name}({', '.join(self.expr(INT, 2) for _ in range(n))})"
            opts.append(wrong_args)
        if self.structs:
            st = self.pick(self.structs)
            insts = self.vars_of("S:" + st.name)
            opts.append(lambda: f"{st.name}({', '.join('1' for _ in range(len(st.init_params) + 1))})")
            if insts:
                iv2 = self.pick(insts).name
                opts.append(lambda: f"{iv2}.nosuch")
                opts.append(lambda: f"{iv2}.nosuch()")
                if st.methods:
                    m = self.pick(st.methods)
                    opts.append(lambda: f"{iv2}.{m[0]}")
                    opts.append(lambda: f"{iv2}.{m[0]}({', '.join('1' for _ in range(len(m[1]) + 1))})")
        return self.pick(opts)()

    # ---- statements ----
    def block(self, n, loop=False):
        self.indent += 1
        self.scope.blocks.append([])
        for _ in range(n):
            self.stmt()
        self.scope.blocks.pop()
        self.indent -= 1

    def stmt_count(self):
        return self.r.randint(1, 4)

    def stmt(self):
        s = self.scope
        self.add_cost(1)
        deep = self.indent > 4
        choices = [
            (8, self.s_print),
            (5, self.s_let),
            (4, self.s_assign),
            (3, self.s_container),
            (0 if deep else 2, self.s_if),
            (2 if s.mult < 30 and not deep else 0, self.s_while),
            (2 if s.mult < 30 and not deep else 0, self.s_for),
            (0 if deep else 3, self.s_try),
            (1 if s.in_try else 0.03, self.s_throw),
            (1, self.s_call),
            (1 if s.loop_depth else 0, self.s_break),
            (1 if s.func and not s.in_finally and len(s.blocks) > 1 else 0, self.s_return),
            (1.5 if s.in_try else 0.1 if s.func else 0.01, self.s_risky),
        ]
        if s.in_finally:
            choices = [c for c in choices if c[1] not in (self.s_let, self.s_return)]
        tot = sum(w for w, _ in choices)
        x = self.r.random() * tot
        for w, f in choices:
            x -= w
            if x < 0:
                return f()
        return self.s_print()

    def s_print(self):
        n = self.pick([0, 1, 1, 1, 2, 2, 3])
        self.emit("print(" + ", ".join(self.expr(ANY) for _ in range(n)) + ")")

    def new_type(self):
        return self.pick([INT, INT, INT, FLOAT, STR, STR, BOOL, LI, LI, LS, DICT, DICT])

    def s_let(self):
        s = self.scope
        if s.in_finally:
            return self.s_print()
        t = self.new_type()
        val = self.expr(t)
        name = self.fresh("v")
        const = self.chance(0.4)
        v = Var(name, t, const,
                capturable=const and s.func is not None and len(s.blocks) == 1,
                frozen=const and t in (LI, LS) and self.chance(0.5),
                bounded=const and t == STR and val.startswith('"') and val.endswith('"') and len(val) < 16)
        if v.frozen:
            item = self.int_lit if t == LI else self.str_lit
            val = "[" + ", ".join(item() for _ in range(self.r.randint(0, 4))) + "]"
        else:
            val = self.own(t, val)
        self.emit(f"let {name} = {val}")
        self.bind(v)

    def s_assign(self):
        vs = self.assignable()
        if not vs:
            return self.s_let()
        v = self.pick(vs)
        if v.type in (STR, LI, LS) and self.chance(0.5):
            rhs = f"{v.name} + {self.stored(v.type)}"
        elif v.type == INT and self.chance(0.5):
            rhs = f"{v.name} {self.pick(['+', '-', '*'])} {self.expr(INT)}"
        else:
            rhs = self.stored(v.type)
        if self.chance(0.1):
            self.emit(f"print({v.name} = {rhs})")
        else:
            self.emit(f"{v.name} = {rhs}")

    def mutable_lists(self, typ):
        return [v for v in self.assignable_or_local() if v.type == typ and not v.frozen
                and not v.param]

    def assignable_or_local(self):
        # lists that this code may change in place: its own and the globals, never parameters
        s = self.scope
        out = [v for b in s.blocks for v in b]
        if s is not self.global_scope:
            out += self.global_scope.blocks[0]
        return out

    def s_container(self):
        k = self.r.random()
        lis = self.mutable_lists(LI)
        dicts = [v for v in self.assignable_or_local() if v.type == DICT]
        insts = [v for st in self.structs for v in self.vars_of("S:" + st.name)]
        if k < 0.35 and lis:
            xs = self.pick(lis).name
            self.emit(self.pick([
                f"push({xs}, {self.expr(INT)})", f"{xs}.push({self.expr(INT)})",
                f"{xs}.sort()", f"{xs}.reverse()",
                f"if len({xs}) > 0\n{'  ' * (self.indent + 1)}print(pop({xs}), {xs}.pop() == null)\n{'  ' * self.indent}end"
                if False else f"print({xs}, len({xs}))",
            ]))
            if self.chance(0.4):
                self.emit(f"if len({xs}) > 1")
                self.emit(f"  print({xs}.pop(), pop({xs}))")
                self.emit("end")
            if self.chance(0.3):
                self.emit(f"if len({xs}) > 0")
                self.emit(f"  {xs}[{self.pick(['0', '(-1)'])}] = {self.expr(INT)}")
                self.emit("end")
        elif k < 0.7 and dicts:
            dv = self.pick(dicts).name
            key = self.key()
            self.emit(self.pick([
                f"{dv}[{key}] = {self.expr(INT)}",
                f"if has({dv}, {key})\n{'  ' * (self.indent + 1)}del({dv}, {key})\n{'  ' * self.indent}end",
                f"if {dv}.has({key})\n{'  ' * (self.indent + 1)}{dv}.del({key})\n{'  ' * self.indent}end",
                f"print({dv}.items(), keys({dv}), {dv}.values())",
                f"{dv}[{key}] = {dv}.get({key}, 0) + 1",
            ]))
        elif insts:
            iv = self.pick(insts)
            st = next(st for st in self.structs if "S:" + st.name == iv.type)
            if st.fields and self.chance(0.7):
                fname, ft = self.pick(st.fields)
                self.emit(f"{iv.name}.{fname} = {self.stored(ft)}")
            else:
                self.emit(f"{iv.name}.{self.pick(['extra', 'tag'])} = {self.stored(ANY)}")
        else:
            self.s_print()

    def cond(self):
        return self.expr(self.pick([BOOL, BOOL, BOOL, INT, STR, LI, DICT, NULL]))

    def s_if(self):
        self.emit(f"if {self.cond()}")
        self.block(self.stmt_count())
        for _ in range(self.r.randint(0, 2)):
            self.emit(f"elif {self.cond()}")
            self.block(self.stmt_count())
        if self.chance(0.5):
            self.emit("else")
            self.block(self.stmt_count())
        self.emit("end")

    def loop_body(self, iters, setup=None):
        s = self.scope
        s.loop_depth += 1
        old = s.mult
        s.mult *= max(iters, 1)
        self.indent += 1
        s.blocks.append([])
        if setup:
            setup()
        for _ in range(self.stmt_count()):
            if self.chance(0.15):
                self.emit(f"if {self.cond()}")
                self.emit("  " + self.pick(["break", "continue"]))
                self.emit("end")
            self.stmt()
        s.blocks.pop()
        self.indent -= 1
        s.mult = old
        s.loop_depth -= 1

    def s_while(self):
        if self.scope.in_finally:  # no `let` for the counter there
            return self.s_for()
        n = self.r.randint(0, 4)
        c = self.fresh("i")
        self.emit(f"let {c} = 0")
        self.bind(Var(c, INT, True))
        self.emit(f"while {c} < {n}")
        self.loop_body(n, lambda: self.emit(f"{c} = {c} + 1"))
        self.emit("end")

    def s_for(self):
        k = self.r.random()
        frozen = [v for v in self.visible_vars() if (v.frozen and v.type in (LI, LS))
                  or (v.bounded and v.type == STR)]
        if k < 0.3:
            n = self.r.randint(0, 4)
            it, t, iters = f"range({n})", INT, n
        elif k < 0.5:
            items = [self.expr(INT) for _ in range(self.r.randint(0, 4))]
            it, t, iters = "[" + ", ".join(items) + "]", INT, len(items)
        elif k < 0.6:
            lit = self.pick(["abc", "é!", "", "xy"])
            it, t, iters = f'"{lit}"', STR, len(lit.encode())
        elif k < 0.75:
            it, t, iters = self.expr(DICT), STR, len(DICT_KEYS)
        elif frozen:
            v = self.pick(frozen)
            it, t, iters = v.name, {LI: INT, LS: STR, STR: STR}[v.type], 4
        else:
            items = [self.str_lit() for _ in range(self.r.randint(0, 3))]
            it, t, iters = "[" + ", ".join(items) + "]", STR, len(items)
        x = self.fresh("x")
        self.emit(f"for {x} in {it}")
        self.loop_body(iters, lambda: self.bind(Var(x, t, True)))
        self.emit("end")

    def s_break(self):
        self.emit(self.pick(["break", "continue"]))

    def s_try(self):
        s = self.scope
        self.emit("try")
        s.in_try += 1
        has_catch = self.chance(0.8)
        has_finally = not has_catch or self.chance(0.4)
        n = self.stmt_count()
        fail_at = self.r.randint(0, n) if self.chance(0.6 if has_catch else 0.1) else -1
        # now and then a guarded break, continue or return that leaves through the finally
        exits = []
        if has_finally and not s.in_finally:
            exits = ["break", "continue"] * (s.loop_depth > 0) + ["return"] * (s.func is not None)
        exit_at = self.r.randint(0, n) if exits and self.chance(0.4) else -1
        self.indent += 1
        s.blocks.append([])
        for i in range(n + 1):
            if i == exit_at:
                self.emit(f"if {self.cond()}")
                self.indent += 1
                word = self.pick(exits)
                self.s_return() if word == "return" else self.emit(word)
                self.indent -= 1
                self.emit("end")
            if i == fail_at:
                (self.s_risky if self.chance(0.7) else self.s_throw)()
            elif i < n:
                self.stmt()
        s.blocks.pop()
        self.indent -= 1
        s.in_try -= 1
        if has_catch:
            if self.chance(0.85):
                e = self.fresh("e")
                self.emit(f"catch {e}")
                self.indent += 1
                s.blocks.append([Var(e, "caught", True)])
                self.emit(f"print({self.q(['caught', 'got', 'err'])}, {e})")
                for _ in range(self.r.randint(0, 2)):
                    self.stmt()
                s.blocks.pop()
                self.indent -= 1
            else:
                self.emit("catch")
                self.block(self.r.randint(1, 2))
        if has_finally:
            self.emit("finally")
            s.in_finally += 1
            saved = s.loop_depth
            s.loop_depth = 0
            self.block(self.r.randint(1, 2))
            s.loop_depth = saved
            s.in_finally -= 1
        self.emit("end")

    def s_throw(self):
        t = self.pick([INT, STR, STR, DICT, LI, NULL, BOOL, FLOAT, ANY])
        self.emit(f"throw {self.expr(t)}")

    def s_call(self):
        fs = [f for f in self.visible_funcs() if self.affordable(f.cost)]
        if not fs:
            return self.s_print()
        f = self.pick(fs)
        call = self.call(f, 0)
        self.emit(call if self.chance(0.5) or f.ret == FII else f"print({call})")

    def s_return(self):
        f = self.scope.func
        self.emit(f"return {self.own(f.ret, self.expr(f.ret))}" if f.ret != NULL else self.pick(["return", "return null"]))

    def s_risky(self):
        r = self.risky()
        if self.chance(0.5):
            self.emit(f"print({r})")
        else:
            self.emit(r)

    # ---- definitions at the top of a body ----
    def def_func(self):
        """A function at the top level of the program or of a function body."""
        s = self.scope
        kind = self.r.random()
        name = self.fresh("f")
        f = Func(name, [], self.pick([INT, INT, STR, LI, BOOL, FLOAT, NULL, DICT]), None)
        nparams = self.r.randint(0, 3)
        fii_avail = any(self.is_fii(g) for g in self.visible_funcs())
        if kind < 0.2 and s.func is None:
            f.rec = True
            f.ret = INT
            f.params = [(self.fresh("d"), INT)] + [(self.fresh("p"), INT) for _ in range(self.r.randint(0, 1))]
        else:
            for _ in range(nparams):
                pt = self.pick([INT, INT, STR, FLOAT, LI, DICT, BOOL])
                if fii_avail and self.chance(0.15):
                    pt = FII
                f.params.append((self.fresh("p"), pt))
        if kind > 0.85 and s.func is None:
            return self.def_factory()
        inner = Scope(f, 400, outer=s)
        for pname, pt in f.params:
            inner.blocks[0].append(Var(pname, pt, True, capturable=True, param=True))
        self.emit(f"def {name}({', '.join(p for p, _ in f.params)})")
        self.indent += 1
        self.scope = inner
        if f.rec:
            d = f.params[0][0]
            self.emit(f"if {d} <= 0")
            self.emit(f"  return {self.expr(INT)}")
            self.emit("end")
            for _ in range(self.r.randint(0, 2)):
                self.stmt()
            calls = self.r.randint(1, 2)
            rest = ", ".join(self.expr(INT) for _ in f.params[1:])
            rec = [f"{name}({d} - 1{', ' + rest if rest else ''})" for _ in range(calls)]
            self.emit(f"return {' + '.join(rec)} {self.pick(['+', '-', '*'])} {self.expr(INT)}")
            body = inner.total
            f.cost = (body + 2) * (2 ** 5 if calls == 2 else 5)
        else:
            nested = self.r.randint(0, 3) if self.scope.outer is self.global_scope else -1
            for i in range(self.r.randint(1, 5)):
                if i == nested:
                    self.def_func()
                self.stmt()
            if f.ret != NULL or self.chance(0.5):
                self.s_return()
            f.cost = inner.total + 2
        self.scope = s
        self.indent -= 1
        self.emit("end")
        f.rank = self.finished()
        s.funcs.append(f)
        return f

    def def_factory(self):
        """A function that returns a closure over its parameter and a local."""
        s = self.scope
        name = self.fresh("mk")
        inner_name = self.fresh("g")
        p = self.fresh("p")
        loc = self.fresh("c")
        y = self.fresh("y")
        base = Func(name, [(p, INT)], FII, None)
        self.emit(f"def {name}({p})")
        fs = Scope(base, 400, outer=s)
        fs.blocks[0].append(Var(p, INT, True, capturable=True, param=True))
        self.scope = fs
        self.indent += 1
        self.emit(f"let {loc} = {self.expr(INT)}")
        fs.blocks[0].append(Var(loc, INT, True, capturable=True))
        lst = self.fresh("log")
        self.emit(f"let {lst} = []")
        fs.blocks[0].append(Var(lst, LI, True, capturable=True))
        g = Func(inner_name, [(y, INT)], INT, None)
        gs = Scope(g, 100, outer=fs)
        gs.blocks[0].append(Var(y, INT, True, capturable=True, param=True))
        self.emit(f"def {inner_name}({y})")
        self.scope = gs
        self.indent += 1
        self.emit(f"push({lst}, {y})")
        for _ in range(self.r.randint(0, 2)):
            self.stmt()
        self.emit(f"return {self.expr(INT)} + len({lst})")
        g.cost = gs.total + 2
        g.rank = self.finished()
        self.indent -= 1
        self.scope = fs
        self.emit("end")
        self.emit(f"return {inner_name}")
        self.indent -= 1
        self.scope = s
        self.emit("end")
        base.cost = fs.total + 2
        base.closure_cost = g.cost
        # bind a closure made by the factory as a global so later code can call it
        c = self.fresh("h")
        self.add_cost(base.cost)
        self.emit(f"let {c} = {name}({self.expr(INT)})")
        self.bind(Var(c, FII, True))
        cf = Func(c, [(self.fresh("q"), INT)], INT, g.rank)
        cf.cost = g.cost
        s.funcs.append(cf)
        return base

    def def_struct(self):
        name = self.fresh("S")
        st = Struct(name)
        fields = [(self.fresh("fld"), self.pick([INT, INT, STR, FLOAT])) for _ in range(self.r.randint(0, 3))]
        self.emit(f"struct {name}")
        self.indent += 1
        if fields or self.chance(0.5):
            params = [(self.fresh("a"), t) for _, t in fields]
            st.init_params = [t for _, t in params]
            self.emit(f"def init({', '.join(p for p, _ in params)})")
            for (fname, _), (p, _) in zip(fields, params):
                self.emit(f"  self.{fname} = {p}")
            self.emit("end")
        st.fields = fields
        for _ in range(self.r.randint(0, 3)):
            mname = self.fresh("m")
            ptypes = [self.pick([INT, STR]) for _ in range(self.r.randint(0, 2))]
            pnames = [self.fresh("a") for _ in ptypes]
            ret = self.pick([INT, STR, NULL, FLOAT, BOOL])
            m = Func(mname, list(zip(pnames, ptypes)), ret, None)
            ms = Scope(m, 80, outer=self.global_scope)
            ms.blocks[0] += [Var(pn, pt, True, param=True) for pn, pt in zip(pnames, ptypes)]
            ms.blocks[0].append(Var("self", "S:" + name, True, param=True))
            saved_structs = self.structs
            self.structs = saved_structs + [st]
            self.scope = ms
            self.emit(f"def {mname}({', '.join(pnames)})")
            self.indent += 1
            for _ in range(self.r.randint(0, 3)):
                self.stmt()
            if fields and self.chance(0.5):
                fname, ft = self.pick(fields)
                self.emit(f"self.{fname} = {self.stored(ft)}")
            if ret != NULL or self.chance(0.5):
                self.s_return()
            self.indent -= 1
            self.emit("end")
            self.scope = self.global_scope
            self.structs = saved_structs
            st.methods.append((mname, ptypes, ret, ms.total + 2))
        self.indent -= 1
        self.emit("end")
        self.structs.append(st)
        # an instance to work with
        iv = self.fresh("o")
        self.emit(f"let {iv} = {name}({', '.join(self.expr(t) for t in st.init_params)})")
        self.bind(Var(iv, "S:" + name, self.chance(0.5)))
        self.emit(f"print({iv}, type({iv}))")

    def program(self):
        n = self.r.randint(6, 16)
        for _ in range(n):
            k = self.r.random()
            if k < 0.22:
                self.def_func()
            elif k < 0.3:
                self.def_struct()
            else:
                self.stmt()
        if self.chance(0.1):
            self.emit(self.risky())
        elif self.chance(0.03):
            self.emit(f"return {self.expr(ANY)}")
            self.emit('print("not reached")')
        return "\n".join(self.lines) + "\n"


def generate(seed):
    return Gen(seed).program()


if __name__ == "__main__":
    sys.stdout.write(generate(int(sys.argv[1]) if len(sys.argv) > 1 else 0))
