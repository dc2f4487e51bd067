"""Documents for benchmarks: seeded, reproducible, of about a requested size.

`generate` gives package-like data: a set of package records nested up to
seven levels, with the variety real package sets have: strings with escapes,
interpolation-like text and non-ASCII, integers of both signs, floats,
booleans, nulls, lists of scalars, lists of small sets and keys that need
quoting. The other generators each stress one thing a reader or writer does:
numbers, long strings, nesting, a flat set of quoted keys, code rather than
data, and a large flat set to edit.

    python3 bench/gen_data.py 1000000 > data.nix   # Nix text, written by nix_bindings.dumps
"""

import json
import random
import sys

WORDS = (
    "alpha beta gamma delta lib core utils http json yaml parser server client tools data stream crypto "
    "graph image audio video font theme shell test bench docs cli gui net sql cache queue"
).split()
NON_ASCII = ["é", "ü", "ß", "ø", "λ", "Ω", "中文", "日本", "🙂", "—"]
LICENSES = ["mit", "asl20", "gpl3Plus", "bsd3", "mpl20", "lgpl21Plus", "unfree"]
BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
PLATFORMS = ["x86_64-linux", "aarch64-linux", "x86_64-darwin", "aarch64-darwin", "i686-linux"]


class PackageGenerator:
    """Draws package records from one seeded random stream."""

    def __init__(self, seed: int):
        self.rng = random.Random(seed)

    def word(self) -> str:
        return self.rng.choice(WORDS)

    def text(self) -> str:
        """A description: mostly prose, now and then a character that needs escaping."""
        parts = [self.word() for _ in range(self.rng.randint(3, 12))]
        extra = self.rng.random()
        if extra < 0.15:
            parts.append(self.rng.choice(NON_ASCII))
        elif extra < 0.25:
            parts.append(self.rng.choice(['"quoted"', "back\\slash", "tab\there", "line\nbreak", "${not.interp}"]))
        return " ".join(parts).capitalize()

    def key(self) -> str:
        if self.rng.random() < 0.1:
            return self.rng.choice(["with space", "dotted.key", "1leading-digit", "x-y_z'", "ünï"])
        return self.word() + self.rng.choice(["", "-" + self.word(), "_" + str(self.rng.randint(0, 99))])

    def scalar(self):
        kind = self.rng.random()
        if kind < 0.35:
            return self.text()
        if kind < 0.6:
            return self.rng.randint(-(2**31), 2**40) if self.rng.random() < 0.3 else self.rng.randint(-50, 5000)
        if kind < 0.75:
            return round(self.rng.uniform(-1000, 1000), self.rng.randint(1, 6))
        if kind < 0.9:
            return self.rng.random() < 0.5
        return None

    def nested(self, depth: int) -> dict:
        """A set of scalars, lists and, above the depth limit, further sets."""
        result = {}
        for _ in range(self.rng.randint(1, 5)):
            choice = self.rng.random()
            if depth < 7 and choice < 0.3:
                result[self.key()] = self.nested(depth + 1)
            elif choice < 0.45:
                result[self.key()] = [self.scalar() for _ in range(self.rng.randint(0, 6))]
            else:
                result[self.key()] = self.scalar()
        return result

    def maintainer(self) -> dict:
        handle = self.word() + str(self.rng.randint(1, 9999))
        return {
            "name": f"{self.word().capitalize()} {self.rng.choice(NON_ASCII)}{self.word()}",
            "email": f"{handle}@example.org",
            "github": handle,
            "githubId": self.rng.randint(1, 99_999_999),
        }

    def package(self) -> dict:
        name = f"{self.word()}-{self.word()}"
        version = ".".join(str(self.rng.randint(0, 30)) for _ in range(3))
        return {
            "pname": name,
            "version": version,
            "src": {
                "url": f"https://example.org/{name}/archive/v{version}.tar.gz",
                "sha256": "".join(self.rng.choice("0123456789abcdfghijklmnpqrsvwxyz") for _ in range(52)),
            },
            "meta": {
                "description": self.text(),
                "license": self.rng.choice(LICENSES),
                "platforms": self.rng.sample(PLATFORMS, self.rng.randint(1, len(PLATFORMS))),
                "maintainers": [self.maintainer() for _ in range(self.rng.randint(0, 3))],
                "broken": self.rng.random() < 0.05,
                "priority": self.rng.randint(-10, 10),
                "score": round(self.rng.uniform(0, 100), 3),
            },
            "dependencies": [f"{self.word()}-{self.word()}" for _ in range(self.rng.randint(0, 8))],
            "passthru": self.nested(3),
            "homepage": None if self.rng.random() < 0.2 else f"https://{name}.example.org/",
        }


def generate(size: int, seed: int = 1) -> dict:
    """Package records whose compact JSON form is about `size` bytes."""
    generator = PackageGenerator(seed)
    packages, total = {}, 0
    while total < size:
        name = f"{generator.word()}-{len(packages)}"
        packages[name] = generator.package()
        total += len(json.dumps(packages[name], ensure_ascii=False).encode()) + len(name) + 4
    return packages


def numbers(size: int, seed: int = 3) -> dict:
    """Series of numbers, as tables of measurements keep them: small and
    64-bit integers of both signs, floats of a few decimals and floats of any
    exponent, with the extremes of each series beside it."""
    rng = random.Random(seed)
    result, total = {}, 0
    while total < size:
        series: list[int | float] = []
        for _ in range(rng.randint(20, 200)):
            kind = rng.random()
            if kind < 0.3:
                series.append(rng.randint(0, 999))
            elif kind < 0.5:
                series.append(rng.randint(-(2**62), 2**62))
            elif kind < 0.8:
                series.append(round(rng.uniform(-1e4, 1e4), rng.randint(0, 8)))
            else:
                series.append(rng.uniform(-1, 1) * 10.0 ** rng.randint(-300, 300))
        name = f"series-{len(result)}"
        result[name] = {"count": len(series), "min": min(series), "max": max(series), "values": series}
        total += len(json.dumps(result[name])) + len(name) + 4
    return result


# What long strings hold besides words: characters the writer escapes, text
# that looks like interpolation, and non-ASCII of each width a str can have
# (one, two and four bytes per character).
ESCAPED = ['"', "\\", "\n", "\t", "${", "$", "''", "\r"]
SCRIPTS = [[], ["é", "ü", "ß", "ø", "à"], ["λ", "Ω", "中文", "日本語", "—", "ж"], ["🙂", "𝔘", "中文", "é"]]


def long_strings(size: int, seed: int = 4) -> dict:
    """Records of long strings (0.2 to 4 KB each): prose with characters to
    escape, and in most of them non-ASCII text, each string in one script."""
    rng = random.Random(seed)
    result, total = {}, 0
    while total < size:
        script = rng.choice(SCRIPTS)
        parts, length = [], rng.randint(200, 4000)
        while length > 0:
            draw = rng.random()
            if draw < 0.08:
                part = rng.choice(ESCAPED)
            elif draw < 0.2 and script:
                part = rng.choice(script)
            else:
                part = rng.choice(WORDS)
            parts.append(part)
            length -= len(part) + 1
        name = f"text-{len(result)}"
        result[name] = {"lang": str(SCRIPTS.index(script)), "body": " ".join(parts)}
        total += len(json.dumps(result[name], ensure_ascii=False).encode()) + len(name) + 4
    return result


def deep_nesting(size: int, seed: int = 5) -> dict:
    """Chains of sets and lists nested 30 to 120 levels deep, a scalar or two
    beside the value at each level."""
    generator = PackageGenerator(seed)
    rng = generator.rng
    result, total = {}, 0
    while total < size:
        value = generator.scalar()
        for level in range(rng.randint(30, 120)):
            if rng.random() < 0.5:
                value = {"level": level, "next": value, generator.key(): generator.scalar()}
            else:
                value = [generator.scalar(), value]
        name = f"chain-{len(result)}"
        result[name] = value
        total += len(json.dumps(value, ensure_ascii=False).encode()) + len(name) + 4
    return result


def quoted_flat_set(count: int, seed: int = 6) -> str:
    """Nix text of one flat set of `count` members, each name written quoted
    as a kernel configuration writes its options: `"NET_VENDOR_ACME" = "y";`."""
    rng = random.Random(seed)
    names: set[str] = set()
    lines = ["{"]
    while len(names) < count:
        name = "_".join(rng.choice(WORDS).upper() for _ in range(rng.randint(1, 4)))
        if rng.random() < 0.3:
            name += f"_{rng.randint(0, 999)}"
        if name in names:
            continue
        names.add(name)
        draw = rng.random()
        if draw < 0.85:
            value = rng.choice(["y", "m", "n"])
        elif draw < 0.95:
            value = str(rng.choice([rng.randint(0, 4096), hex(rng.randint(0, 2**32))]))
        else:
            value = " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 4)))
        lines.append(f'  "{name}" = "{value}";')
    lines.append("}")
    return "\n".join(lines) + "\n"


def flat_set(count: int) -> dict:
    """One flat set of `count` small integers: `a0 = 0; a1 = 1; ...`."""
    return {f"a{i}": i % 10 for i in range(count)}


def package_expression(generator: PackageGenerator, indent: str = "") -> str:
    """Nix code of one package as a package file writes it: a `let` with its
    version and a per-platform table of sources, a function call on a set
    that inherits the version, interpolation, `with` and an indented string.
    Names in it: `pname` (a plain binding of the set), `version` (through
    `inherit`, bound by the `let`) and `srcs.<platform>.hash` (in the `let`)."""
    rng = generator.rng
    name = f"{generator.word()}-{generator.word()}"
    version = ".".join(str(rng.randint(0, 30)) for _ in range(3))
    platforms = ["x86_64-linux", *rng.sample(PLATFORMS[1:], rng.randint(1, len(PLATFORMS) - 1))]
    sources = "".join(
        f"""
    {platform} = {{
      url = "https://example.org/{name}/v${{version}}/{name}-{platform}.tar.gz";
      hash = "sha256-{"".join(rng.choice(BASE64) for _ in range(43))}=";
    }};"""
        for platform in platforms
    )
    inputs = " ".join(f"{generator.word()}" for _ in range(rng.randint(1, 6)))
    text = f"""let
  version = "{version}";
  srcs = {{{sources}
  }};
in
stdenv.mkDerivation {{
  pname = "{name}";
  inherit version;

  src = fetchurl srcs.${{stdenv.hostPlatform.system}};

  nativeBuildInputs = [ pkg-config ];
  buildInputs = [ {inputs} ];
  doCheck = {"true" if rng.random() < 0.5 else "false"};

  postPatch = ''
    substituteInPlace Makefile --replace-fail /usr/local "$out"
  '';

  meta = with lib; {{
    description = "{generator.text().replace('"', "").replace("\\", "").replace("$", "").replace("\n", " ")}";
    homepage = "https://{name}.example.org/";
    license = licenses.{rng.choice(LICENSES)};
    platforms = builtins.attrNames srcs;
  }};
}}"""
    return text.replace("\n", "\n" + indent) if indent else text


def package_file(seed: int = 7) -> str:
    """Nix text of one package file: a function of its inputs returning one
    `package_expression`."""
    return "{ lib, stdenv, fetchurl, pkg-config }:\n\n" + package_expression(PackageGenerator(seed)) + "\n"


def package_set(size: int, seed: int = 8) -> str:
    """Nix text of about `size` bytes of code: a set of
    `package_expression`s, which only the tree-sitter path reads."""
    generator = PackageGenerator(seed)
    members = []
    total = 0
    while total < size:
        member = f"  {generator.word()}-{len(members)} = {package_expression(generator, '  ')};\n"
        members.append(member)
        total += len(member.encode())
    return "{\n" + "".join(members) + "}\n"


if __name__ == "__main__":
    from codec_vop.nix._cpp import nix_bindings

    sys.stdout.write(nix_bindings.dumps(generate(int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000)))
