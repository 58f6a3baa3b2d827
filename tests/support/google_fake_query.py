"""What google_fake.py reads out of a Drive request: the search language, the `fields` selector, multipart/related
bodies and the Content-Range of resumable uploads. Each parser raises ValueError (QueryError for searches) on what
Drive refuses with 400, so a sloppy request cannot pass the fake."""
import re


# ---- the search language subset ("Search for files and folders") ----------------------------------------------

class QueryError(ValueError):
    pass


def tokenize(text):
    tokens, i = [], 0
    while i < len(text):
        c = text[i]
        if c.isspace():
            i += 1
        elif c == "'":
            # "Escape single quotes in queries with a backslash" (and backslashes themselves): anything else after a
            # backslash is refused.
            i += 1
            value = ""
            while True:
                if i >= len(text):
                    raise QueryError("unterminated string")
                c = text[i]
                if c == "\\":
                    if i + 1 >= len(text) or text[i + 1] not in "'\\":
                        raise QueryError("bad escape")
                    value += text[i + 1]
                    i += 2
                elif c == "'":
                    i += 1
                    break
                else:
                    value += c
                    i += 1
            tokens.append(("str", value))
        elif c in "{}=":
            tokens.append((c, c))
            i += 1
        elif c == "!" and text[i:i + 2] == "!=":
            tokens.append(("!=", "!="))
            i += 2
        else:
            m = re.match(r"[A-Za-z_]+", text[i:])
            if not m:
                raise QueryError("unexpected character %r" % c)
            tokens.append(("word", m.group(0)))
            i += len(m.group(0))
    return tokens


def parse_query(text):
    """Returns a list of predicates over a file; every clause is joined by 'and'."""
    tokens = tokenize(text)
    pos = [0]

    def take(kind, value=None):
        if pos[0] >= len(tokens):
            raise QueryError("unexpected end")
        token = tokens[pos[0]]
        if token[0] != kind or (value is not None and token[1] != value):
            raise QueryError("expected %s %s, got %s" % (kind, value, token))
        pos[0] += 1
        return token[1]

    def peek():
        return tokens[pos[0]] if pos[0] < len(tokens) else (None, None)

    def clause():
        kind, value = peek()
        if kind == "str":
            parent = take("str")
            take("word", "in")
            take("word", "parents")
            return lambda f: parent in f["parents"]
        field = take("word")
        if field == "trashed":
            # "trashed: Whether the file is in the trash or not" — files in the trash match "trashed = true" only.
            take("=")
            flag = take("word")
            if flag not in ("true", "false"):
                raise QueryError("bad boolean")
            return lambda f: f["trashed"] == (flag == "true")
        if field in ("name", "mimeType"):
            op = peek()[0]
            if op not in ("=", "!="):
                raise QueryError("bad operator")
            pos[0] += 1
            expected = take("str")
            if op == "=":
                return lambda f: f[field] == expected
            return lambda f: f[field] != expected
        if field == "appProperties":
            take("word", "has")
            take("{")
            take("word", "key")
            take("=")
            key = take("str")
            take("word", "and")
            take("word", "value")
            take("=")
            value = take("str")
            take("}")
            return lambda f: f["appProperties"].get(key) == value
        raise QueryError("unknown term %s" % field)

    predicates = [clause()]
    while pos[0] < len(tokens):
        take("word", "and")
        predicates.append(clause())
    return predicates


# ---- the fields selector ("Return specific fields") -----------------------------------------------------------
#
# "The format of the fields request parameter value is loosely based on XPath syntax": a comma-separated list,
# "a/b" for a field inside another, "a(b,c)" for a sub-selection, "*" for every field. "If the fields query
# parameter has an error or is otherwise invalid, the server returns an HTTP 400 Bad Request status code, along with
# an error message stating what's wrong with your fields selection" ("Invalid field selection canAddChildren").

FILE_FIELDS = {"kind": None, "id": None, "name": None, "mimeType": None, "parents": None, "appProperties": None,
               "size": None, "md5Checksum": None, "modifiedTime": None, "createdTime": None, "trashed": None}
LIST_FIELDS = {"kind": None, "nextPageToken": None, "incompleteSearch": None, "files": FILE_FIELDS}
# "By default, the server sends back a set of fields specific to the resource being queried. For example, the
# files.get method might only return the id, name, and mimeType for the files resource."
DEFAULT_FILE_SELECTION = {"kind": None, "id": None, "name": None, "mimeType": None}
DEFAULT_LIST_SELECTION = {"kind": None, "nextPageToken": None, "incompleteSearch": None,
                          "files": DEFAULT_FILE_SELECTION}


def parse_fields(text, schema):
    """The selection tree {field: sub-tree or None for the whole field}; ValueError("Invalid field selection X")."""
    pos = [0]

    def name():
        m = re.match(r"\*|[A-Za-z][A-Za-z0-9]*", text[pos[0]:])
        if not m:
            raise ValueError("Invalid field selection %s" % (text[pos[0]:] or text))
        pos[0] += len(m.group(0))
        return m.group(0)

    def merge(into, key, sub):
        if key in into and into[key] is None or sub is None:
            into[key] = None
        else:
            into.setdefault(key, {}).update(sub)

    def selection(level):
        tree = {}
        while True:
            field = name()
            if field == "*":
                for key in level:
                    tree[key] = None
            elif field not in level:
                raise ValueError("Invalid field selection %s" % field)
            else:
                sub = None
                if text[pos[0]:pos[0] + 1] in ("/", "("):
                    if level[field] is None:
                        # A field without members of its own cannot be narrowed.
                        raise ValueError("Invalid field selection %s" % field)
                    if text[pos[0]] == "/":
                        pos[0] += 1
                        sub = path_rest(level[field])
                    else:
                        pos[0] += 1
                        sub = selection(level[field])
                        if text[pos[0]:pos[0] + 1] != ")":
                            raise ValueError("Invalid field selection %s" % text)
                        pos[0] += 1
                merge(tree, field, sub)
            if text[pos[0]:pos[0] + 1] != ",":
                return tree
            pos[0] += 1

    def path_rest(level):
        field = name()
        if field != "*" and field not in level:
            raise ValueError("Invalid field selection %s" % field)
        if field == "*":
            return {key: None for key in level}
        if text[pos[0]:pos[0] + 1] == "/":
            if level[field] is None:
                raise ValueError("Invalid field selection %s" % field)
            pos[0] += 1
            return {field: path_rest(level[field])}
        return {field: None}

    if not text:
        raise ValueError("Invalid field selection")
    tree = selection(schema)
    if pos[0] != len(text):
        raise ValueError("Invalid field selection %s" % text[pos[0]:])
    return tree


def select(resource, tree):
    """Only the selected members of `resource` (lists are selected element by element)."""
    if isinstance(resource, list):
        return [select(item, tree) for item in resource]
    out = {}
    for key, sub in tree.items():
        if key not in resource:
            continue
        out[key] = resource[key] if sub is None else select(resource[key], sub)
    return out


# ---- multipart/related ("Perform a multipart upload") ---------------------------------------------------------

def parse_multipart(content_type, body):
    m = re.match(r'^multipart/related;\s*boundary="?([^";]+)"?$', content_type or "")
    if not m:
        raise ValueError("Content-Type must be multipart/related with a boundary")
    delimiter = b"--" + m.group(1).encode()
    if not body.startswith(delimiter + b"\r\n"):
        raise ValueError("body does not start with the boundary")
    end = body.rfind(b"\r\n" + delimiter + b"--")
    if end < 0 or body[end + len(delimiter) + 4:].strip(b"\r\n") != b"":
        raise ValueError("missing closing boundary")
    parts = body[len(delimiter) + 2:end].split(b"\r\n" + delimiter + b"\r\n")
    result = []
    for part in parts:
        head, sep, content = part.partition(b"\r\n\r\n")
        if not sep:
            raise ValueError("part without headers")
        headers = {}
        for line in head.decode("latin-1").split("\r\n"):
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        result.append((headers, content))
    return result


# ---- Content-Range of a resumable upload ----------------------------------------------------------------------

def parse_content_range(value):
    """(first, last, total) of "bytes first-last/total"; first and last are None for "bytes */total", total is None
    for "/*". ValueError for anything else."""
    m = re.match(r"^bytes (?:(\d+)-(\d+)|\*)/(\d+|\*)$", value or "")
    if not m:
        raise ValueError("Content-Range must read bytes first-last/total or bytes */total")
    first = int(m.group(1)) if m.group(1) is not None else None
    last = int(m.group(2)) if m.group(2) is not None else None
    total = None if m.group(3) == "*" else int(m.group(3))
    if first is not None and last < first:
        raise ValueError("Content-Range ends before it starts")
    return first, last, total
