"""The shipped JSON Schemas, loaded from the source tree for the tests: each
schema's relative references find the others, as they do where they are
installed side by side."""
import json
import os

import jsonschema

TOP = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
FILES = {
    "bundlescout-report": "bundlescout/schemas/bundlescout-report.schema.json",
    "bundlescout-report-binaries": "bundlescout/schemas/bundlescout-report-binaries.schema.json",
    "scanhost-line": "scanhost/schemas/scanhost-line.schema.json",
}


def _load():
    schemas = {}
    for name, path in FILES.items():
        with open(os.path.join(TOP, path), encoding="utf-8") as f:
            schemas[name] = json.load(f)
    return schemas


SCHEMAS = _load()
_STORE = {schema["$id"]: schema for schema in SCHEMAS.values()}


def validator(name):
    schema = SCHEMAS[name]
    jsonschema.Draft202012Validator.check_schema(schema)
    resolver = jsonschema.RefResolver.from_schema(schema, store=_STORE)
    return jsonschema.Draft202012Validator(schema, resolver=resolver)


def problems(name, document):
    """The schema's complaints about the document, as texts; [] when valid."""
    return [f"{'/'.join(map(str, e.absolute_path))}: {e.message}"
            for e in validator(name).iter_errors(document)]
