#!/usr/bin/env python3
"""Checks JSON lines against orvabsl's output schema.

usage: check_json_output.py SCHEMA LINES_FILE
Exit status 0 when every line is a JSON object the schema takes; otherwise 1,
with each bad line and the rule it breaks on stdout; 2 when the checker
itself cannot run (python3-jsonschema missing).
"""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed (Debian package python3-jsonschema); "
          "scripts/install-deps.sh installs it")
    sys.exit(2)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft7Validator(schema)
    bad = 0
    with open(sys.argv[2], encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            try:
                value = json.loads(line)
            except ValueError as e:
                print(f"line {number} is no JSON ({e}): {line}")
                bad += 1
                continue
            errors = list(validator.iter_errors(value))
            if errors:
                bad += 1
                print(f"line {number}: {line}")
                # oneOf: say what the closest form objected to.
                best = jsonschema.exceptions.best_match(errors)
                for error in (best.context or [best])[:6]:
                    where = "/".join(str(p) for p in error.absolute_path) or "(the object)"
                    print(f"  {where}: {error.message}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
