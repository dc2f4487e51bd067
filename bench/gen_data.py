"""Package-like data for benchmarks: a seeded, reproducible Python value of about a requested size.

The value is a set of package records nested up to seven levels, with the
variety real package sets have: strings with escapes, interpolation-like text
and non-ASCII, integers of both signs, floats, booleans, nulls, lists of
scalars, lists of small sets and keys that need quoting.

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


if __name__ == "__main__":
    from codec_vop.nix._cpp import nix_bindings

    sys.stdout.write(nix_bindings.dumps(generate(int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000)))
