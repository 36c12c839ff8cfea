#!/usr/bin/python3
# Reads an exposition text on standard input with the Prometheus client's
# own parser and prints what it read as JSON, for the service's tests to
# judge.  A missing parser is a failure, never a skip: without it the test
# would prove nothing about the format.
import json
import sys

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError as e:
    sys.stderr.write("metrics_parse: the Prometheus text parser is missing (Debian package "
                     "python3-prometheus-client, in scripts/install-deps.sh): %s\n" % e)
    sys.exit(3)


def main():
    text = sys.stdin.read()
    families = []
    try:
        for family in text_string_to_metric_families(text):
            families.append({
                "name": family.name,
                "type": family.type,
                "help": family.documentation,
                "samples": [{"name": s.name, "labels": s.labels, "value": s.value}
                            for s in family.samples],
            })
    except Exception as e:  # the parser raises several kinds on bad input
        sys.stderr.write("metrics_parse: not an exposition text: %s\n" % e)
        sys.exit(2)
    json.dump({"families": families}, sys.stdout)
    sys.stdout.write("\n")


main()
