"""Builds an Orvex Ruvir arena in Blender from a schema 2 layout document.

Run headless by the editor's export job:

    blender --background --python-exit-code 1 --python build_arena.py -- \
        --layout LAYOUT.json --output B [--texture-dir MATERIALS]

Writes B/arena.blend (the arena scene, one scene per kit module and the five modules marked as
assets), B/arena.glb (the arena) and B/kit/<type>.glb (each module on its own, at its origin).
Every prop is an instance of its module's collection, so editing a module changes every prop.
Prints its progress on standard output; on any failure prints one line starting with
"build_arena: error:" to standard error and exits with status 1.
"""

import json
import math
import os
import re
import sys
import time

SCRIPT = "build_arena"

MAX_LAYOUT_BYTES = 64 << 20
# Far beyond any generated layout, small enough that a hostile document cannot keep Blender busy
# for hours or push coordinates past what a 32-bit float in the GLB can hold.
MAX_ASSETS = 64
MAX_PARTS = 512
MAX_PROPS = 5000
MAX_INSTANCED_PARTS = 20000  # the largest generated arena places about 3000; 90000 take minutes
MAX_COORDINATE = 1.0e5

SCHEMA_MESSAGE = "Choose an Orvex schema 2 layout JSON."
PARAMETERS_MESSAGE = "Invalid arena dimensions or parameters."
ASSET_KIT_MESSAGE = "Invalid asset kit."
ASSET_DIMENSIONS_MESSAGE = "Invalid asset dimensions."
PROP_POSITION_MESSAGE = "Invalid prop position."
LAYOUT_FILE_MESSAGE = "Invalid layout file."

# The editor preview's kit materials: colour 0xRRGGBB, metalness and roughness (a function of the
# layout's wear R), and whether maps from the materials folder apply.
KIT_MATERIALS = {
    "steel": (0x36444B, 0.72, lambda wear: 0.42, True),
    "fiberglass_sand": (0xB2A487, 0.0, lambda wear: 0.48 + 0.3 * wear, True),
    "fiberglass_graphite": (0x46565A, 0.0, lambda wear: 0.52 + 0.3 * wear, True),
    "fiberglass_blue": (0x366A84, 0.0, lambda wear: 0.48 + 0.3 * wear, True),
    "yellow": (0xC0AE65, 0.0, lambda wear: 0.65, False),
}
FALLBACK_MATERIAL = "steel"  # for a part naming no kit material, as the preview does

FONT_CANDIDATES = (
    "/usr/share/fonts/opentype/inter/Inter-Black.otf",
    "/usr/share/fonts/opentype/inter/Inter-ExtraBold.otf",
    "/usr/share/fonts/truetype/inter/Inter-Black.ttf",
)


class BuildError(Exception):
    """A failure with the message the user should read in the log."""


def progress(text):
    print(f"{SCRIPT}: {text}", flush=True)


# ---------------------------------------------------------------------------------------------
# Command line and layout document


def parse_arguments(argv):
    args = argv[argv.index("--") + 1:] if "--" in argv else []
    known = {"--layout": "layout", "--output": "output", "--texture-dir": "texture_dir"}
    values = {}
    i = 0
    while i < len(args):
        name = args[i]
        if name not in known:
            raise BuildError(f"Unknown argument {name!r}. Usage: -- --layout FILE --output PATH "
                             "[--texture-dir DIR]")
        if i + 1 >= len(args):
            raise BuildError(f"{name} needs a value.")
        values[known[name]] = args[i + 1]
        i += 2
    for name in ("layout", "output"):
        if not values.get(name):
            raise BuildError(f"--{name} is required. Usage: -- --layout FILE --output PATH "
                             "[--texture-dir DIR]")
    return values


LEADING_NUMBER = re.compile(r"[ \t\n\r\v\f]*([+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)")
LEADING_INTEGER = re.compile(r"[ \t\n\r\v\f]*([+-]?[0-9]*)")


def layout_number(value):
    """A number as it is, a string for its leading number, anything else 0 (the editor's reading)."""
    if isinstance(value, bool):
        return 0.0
    if isinstance(value, (int, float)):
        try:
            return float(value)
        except OverflowError:
            return math.copysign(math.inf, value)
    if isinstance(value, str):
        match = LEADING_NUMBER.match(value)
        if match:
            try:
                return float(match.group(1))
            except (ValueError, OverflowError):
                return 0.0
    return 0.0


def layout_integer(value):
    if isinstance(value, bool):
        return 0
    if isinstance(value, int):
        return value
    if isinstance(value, float):
        return int(value) if math.isfinite(value) else 0
    if isinstance(value, str):
        digits = LEADING_INTEGER.match(value).group(1)
        return int(digits) if digits.lstrip("+-") else 0
    return 0


def refuse_constant(name):
    raise ValueError(f"{name} is not JSON")


def read_layout(path):
    """Reads and checks the document in the order and with the messages of the editor's reader."""
    try:
        with open(path, "rb") as stream:
            data = stream.read(MAX_LAYOUT_BYTES + 1)
    except OSError as error:
        raise BuildError(f"{SCHEMA_MESSAGE} The layout file cannot be read: {error.strerror} ({path})")
    if len(data) > MAX_LAYOUT_BYTES:
        raise BuildError(f"{SCHEMA_MESSAGE} The layout file is larger than 64 MiB ({path})")
    try:
        document = json.loads(data.decode("utf-8"), parse_constant=refuse_constant)
    except (ValueError, RecursionError) as error:
        raise BuildError(f"{SCHEMA_MESSAGE} The layout file is not JSON: {error} ({path})")

    if not isinstance(document, dict) or layout_integer(document.get("schema_version")) != 2:
        raise BuildError(SCHEMA_MESSAGE)
    if not isinstance(document.get("props"), list) or not isinstance(document.get("assets"), list):
        raise BuildError(SCHEMA_MESSAGE)
    parameters = document.get("parameters", {})
    if not isinstance(parameters, dict):
        raise BuildError(LAYOUT_FILE_MESSAGE + " \"parameters\" is not an object.")
    width, depth, density, wear = (layout_number(parameters.get(key)) for key in
                                   ("width", "depth", "density", "wear"))
    if not (all(math.isfinite(v) for v in (width, depth, density, wear)) and 30 <= width <= 80
            and 20 <= depth <= 60 and 0 <= density <= 1 and 0 <= wear <= 1):
        raise BuildError(PARAMETERS_MESSAGE)
    for asset in document["assets"]:
        if not isinstance(asset, dict):
            raise BuildError(LAYOUT_FILE_MESSAGE + " An asset is not an object.")
        if not isinstance(asset.get("parts"), list):
            raise BuildError(ASSET_KIT_MESSAGE)
        for part in asset["parts"]:
            if not isinstance(part, dict):
                raise BuildError(LAYOUT_FILE_MESSAGE + " A part is not an object.")
            for key in ("position", "size"):
                if not isinstance(part.get(key), list) or len(part[key]) != 3:
                    raise BuildError(ASSET_DIMENSIONS_MESSAGE)
    for prop in document["props"]:
        if not isinstance(prop, dict):
            raise BuildError(LAYOUT_FILE_MESSAGE + " A prop is not an object.")
        if not isinstance(prop.get("position"), list) or len(prop["position"]) != 3:
            raise BuildError(PROP_POSITION_MESSAGE)

    # Beyond the reader: limits that keep Blender's work and the GLB's floats bounded.
    if len(document["assets"]) > MAX_ASSETS:
        raise BuildError(f"{LAYOUT_FILE_MESSAGE} More than {MAX_ASSETS} assets.")
    if any(len(asset["parts"]) > MAX_PARTS for asset in document["assets"]):
        raise BuildError(f"{LAYOUT_FILE_MESSAGE} An asset has more than {MAX_PARTS} parts.")
    if len(document["props"]) > MAX_PROPS:
        raise BuildError(f"{LAYOUT_FILE_MESSAGE} More than {MAX_PROPS} props.")
    for asset in document["assets"]:
        for index, part in enumerate(asset["parts"]):
            for key in ("position", "size"):
                vector(part[key], f"Part {index + 1} of asset {asset.get('type')!r}")
    parts_of = {asset.get("type"): len(asset["parts"]) for asset in document["assets"]
                if isinstance(asset.get("type"), str)}
    instanced = sum(parts_of.get(prop.get("type"), 0) for prop in document["props"]
                    if isinstance(prop.get("type"), str))
    if instanced > MAX_INSTANCED_PARTS:
        raise BuildError(f"The layout is too large to export: its props hold {instanced} parts, "
                         f"at most {MAX_INSTANCED_PARTS}.")
    for index, prop in enumerate(document["props"]):
        vector(prop["position"], f"Position of prop {index}")
        if not math.isfinite(layout_number(prop.get("rotation", 0))):
            raise BuildError(f"{LAYOUT_FILE_MESSAGE} Prop {index} has a rotation that is not finite.")
    return document, (width, depth, wear)


def vector(values, what):
    result = tuple(layout_number(v) for v in values)
    if not all(math.isfinite(v) and abs(v) <= MAX_COORDINATE for v in result):
        raise BuildError(f"{LAYOUT_FILE_MESSAGE} {what} holds a number that is not finite or beyond "
                         f"{MAX_COORDINATE:g} m: {repr(values)[:200]}")
    return result


# ---------------------------------------------------------------------------------------------
# Geometry: boxes and cylinders with real dimensions and texture coordinates in units of 2 m, so a
# map repeats once per 2 m on every face like the editor's preview.

TEXTURE_METRES = 2.0


class MeshData:
    def __init__(self):
        self.vertices = []
        self.faces = []
        self.uvs = []  # per face, one (u, v) per corner
        self.smooth = []

    def add_face(self, corners, uvs, smooth=False):
        base = len(self.vertices)
        self.vertices.extend(corners)
        self.faces.append(tuple(range(base, base + len(corners))))
        self.uvs.append(uvs)
        self.smooth.append(smooth)

    def add_box(self, centre, size):
        cx, cy, cz = centre
        hx, hy, hz = (s / 2 for s in size)
        t = TEXTURE_METRES
        # Each face: four corners counter-clockwise seen from outside, as (u axis, v axis) offsets.
        faces = (
            ((1, 0, 0), (0, 1, 0), (0, 0, 1), size[1], size[2]),   # +x
            ((-1, 0, 0), (0, -1, 0), (0, 0, 1), size[1], size[2]),  # -x
            ((0, 1, 0), (-1, 0, 0), (0, 0, 1), size[0], size[2]),  # +y
            ((0, -1, 0), (1, 0, 0), (0, 0, 1), size[0], size[2]),  # -y
            ((0, 0, 1), (1, 0, 0), (0, 1, 0), size[0], size[1]),   # +z
            ((0, 0, -1), (1, 0, 0), (0, -1, 0), size[0], size[1]),  # -z
        )
        half = (hx, hy, hz)
        for normal, u_axis, v_axis, u_len, v_len in faces:
            corners, uvs = [], []
            for su, sv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                point = [0.0, 0.0, 0.0]
                for k in range(3):
                    point[k] = (normal[k] + su * u_axis[k] + sv * v_axis[k]) * half[k]
                corners.append((cx + point[0], cy + point[1], cz + point[2]))
                uvs.append(((su + 1) / 2 * u_len / t, (sv + 1) / 2 * v_len / t))
            self.add_face(corners, uvs)

    def add_cylinder(self, centre, diameter, height, segments=24):
        cx, cy, cz = centre
        r = diameter / 2
        bottom, top = cz - height / 2, cz + height / 2
        t = TEXTURE_METRES
        ring = [(math.cos(2 * math.pi * i / segments), math.sin(2 * math.pi * i / segments))
                for i in range(segments)]
        for i in range(segments):
            (c0, s0), (c1, s1) = ring[i], ring[(i + 1) % segments]
            u0 = 2 * math.pi * r * i / segments / t
            u1 = 2 * math.pi * r * (i + 1) / segments / t
            self.add_face(((cx + r * c0, cy + r * s0, bottom), (cx + r * c1, cy + r * s1, bottom),
                           (cx + r * c1, cy + r * s1, top), (cx + r * c0, cy + r * s0, top)),
                          ((u0, 0.0), (u1, 0.0), (u1, height / t), (u0, height / t)), smooth=True)
        # Caps as triangle fans: tangents, which the normal maps need, exist only for tris and quads.
        middle = (r / t, r / t)
        for i in range(segments):
            (c0, s0), (c1, s1) = ring[i], ring[(i + 1) % segments]
            uv0, uv1 = ((r + r * c0) / t, (r + r * s0) / t), ((r + r * c1) / t, (r + r * s1) / t)
            self.add_face(((cx, cy, top), (cx + r * c0, cy + r * s0, top), (cx + r * c1, cy + r * s1, top)),
                          (middle, uv0, uv1))
            self.add_face(((cx, cy, bottom), (cx + r * c1, cy + r * s1, bottom),
                           (cx + r * c0, cy + r * s0, bottom)), (middle, uv1, uv0))

    def to_mesh(self, bpy, name):
        # Corners of a box share positions but not texture coordinates: merging them keeps the mesh
        # closed for the chamfer. Smooth and flat faces never share a corner, so a drum's caps stay
        # flat while its side is smooth, without split normals (which would cost the GLB its tangents).
        index, vertices, faces = {}, [], []
        for face, smooth in zip(self.faces, self.smooth):
            merged = []
            for corner in face:
                point = self.vertices[corner]
                key = (round(point[0], 6), round(point[1], 6), round(point[2], 6), smooth)
                if key not in index:
                    index[key] = len(vertices)
                    vertices.append(point)
                merged.append(index[key])
            faces.append(merged)
        mesh = bpy.data.meshes.new(name)
        mesh.from_pydata(vertices, [], faces)
        layer = mesh.uv_layers.new(name="UVMap")
        layer.data.foreach_set("uv", [uv for face in self.uvs for corner in face for uv in corner])
        mesh.polygons.foreach_set("use_smooth", self.smooth)
        mesh.validate()
        mesh.update()
        return mesh


def chamfer_for(size):
    return min(0.035, 0.2 * min(size))


def chamfer_mesh(mesh, width):
    """Rounds a box's edges in the mesh itself: a modifier would make the glTF exporter write one
    mesh per prop instead of sharing it."""
    if width <= 0:
        return
    import bmesh
    work = bmesh.new()
    work.from_mesh(mesh)
    bmesh.ops.bevel(work, geom=list(work.verts) + list(work.edges), offset=width, offset_type="OFFSET",
                    segments=2, profile=0.5, affect="EDGES", clamp_overlap=True)
    work.to_mesh(mesh)
    work.free()
    mesh.update()


# ---------------------------------------------------------------------------------------------
# Materials


def srgb_to_linear(colour):
    def channel(byte):
        c = byte / 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    return (channel((colour >> 16) & 0xFF), channel((colour >> 8) & 0xFF), channel(colour & 0xFF), 1.0)


class Materials:
    def __init__(self, bpy, texture_dir, wear):
        self.bpy = bpy
        self.texture_dir = texture_dir
        self.wear = wear
        self.made = {}
        self.textured = 0

    def image(self, file_name):
        if not self.texture_dir:
            return None
        path = os.path.join(self.texture_dir, file_name)
        if not os.path.isfile(path):
            return None
        try:
            image = self.bpy.data.images.load(path, check_existing=True)
        except RuntimeError as error:
            progress(f"texture {file_name} left out: {error}")
            return None
        if image.size[0] == 0 or image.size[1] == 0:
            progress(f"texture {file_name} left out: not a readable image")
            return None
        return image

    def make(self, name, colour, metalness, roughness, textured=False, normal_strength=0.65,
             roughness_intensity=1.0, emission=None, closed=True):
        if name in self.made:
            return self.made[name]
        material = self.bpy.data.materials.new(name)
        material.use_nodes = True
        nodes, links = material.node_tree.nodes, material.node_tree.links
        bsdf = nodes.get("Principled BSDF")
        bsdf.inputs["Base Color"].default_value = srgb_to_linear(colour)
        bsdf.inputs["Metallic"].default_value = metalness
        bsdf.inputs["Roughness"].default_value = min(1.0, max(0.0, roughness))
        material.diffuse_color = srgb_to_linear(colour)
        material.metallic = metalness
        material.roughness = min(1.0, max(0.0, roughness))
        material.use_backface_culling = closed
        if emission is not None:
            bsdf.inputs["Emission"].default_value = srgb_to_linear(emission)
            bsdf.inputs["Emission Strength"].default_value = 1.0
        if textured:
            self.add_maps(name, nodes, links, bsdf, normal_strength, roughness_intensity)
        self.made[name] = material
        return material

    def add_maps(self, name, nodes, links, bsdf, normal_strength, roughness_intensity):
        x = -700
        base = self.image(name + "_basecolor.png")
        if base:
            node = nodes.new("ShaderNodeTexImage")
            node.image, node.location, node.label = base, (x, 300), "Base colour"
            links.new(node.outputs["Color"], bsdf.inputs["Base Color"])
        rough = self.image(name + "_roughness.png")
        if rough:
            rough.colorspace_settings.name = "Non-Color"
            node = nodes.new("ShaderNodeTexImage")
            node.image, node.location, node.label = rough, (x, 0), "Roughness"
            separate = nodes.new("ShaderNodeSeparateColor")
            separate.location = (x + 300, 0)
            links.new(node.outputs["Color"], separate.inputs[0])
            socket = separate.outputs["Green"]
            # The preview scales the roughness map by the wear; glTF keeps factors within 0–1.
            factor = min(1.0, roughness_intensity)
            if factor != 1.0:
                multiply = nodes.new("ShaderNodeMath")
                multiply.operation, multiply.label = "MULTIPLY", "Roughness Factor"
                multiply.location = (x + 450, 0)
                multiply.inputs[1].default_value = factor
                links.new(socket, multiply.inputs[0])
                socket = multiply.outputs[0]
            links.new(socket, bsdf.inputs["Roughness"])
        normal = self.image(name + "_normal.png")
        if normal:
            normal.colorspace_settings.name = "Non-Color"
            node = nodes.new("ShaderNodeTexImage")
            node.image, node.location, node.label = normal, (x, -300), "Normal"
            normal_map = nodes.new("ShaderNodeNormalMap")
            normal_map.location = (x + 300, -300)
            normal_map.inputs["Strength"].default_value = normal_strength
            links.new(node.outputs["Color"], normal_map.inputs["Color"])
            links.new(normal_map.outputs["Normal"], bsdf.inputs["Normal"])
        if base or rough or normal:
            self.textured += 1

    def kit(self, name):
        if name not in KIT_MATERIALS:
            name = FALLBACK_MATERIAL
        colour, metalness, roughness, textured = KIT_MATERIALS[name]
        return self.make(name, colour, metalness, roughness(self.wear), textured,
                         normal_strength=0.65 * self.wear + 0.35,
                         roughness_intensity=0.4 * self.wear + 0.8)


# ---------------------------------------------------------------------------------------------
# Scene building


def new_object(bpy, name, data, collection, location=(0.0, 0.0, 0.0)):
    obj = bpy.data.objects.new(name, data)
    obj.location = location
    collection.objects.link(obj)
    return obj


def build_kit(bpy, assets, materials):
    """One collection per module type, its parts as objects around the module's origin."""
    kit = {}
    meshes = {}
    for asset in assets:
        kind = asset.get("type")
        kind = kind if isinstance(kind, str) and kind else "asset"
        name = kind
        # A later asset of the same type replaces the earlier one, as in the preview.
        if name in kit:
            old = kit.pop(name)
            old.name = name + " (replaced)"
        collection = bpy.data.collections.new(name)
        for index, part in enumerate(asset["parts"]):
            position = vector(part["position"], f"Part {index + 1} of asset {kind!r}")
            size = vector(part["size"], f"Part {index + 1} of asset {kind!r}")
            if min(size) <= 0:
                progress(f"part {index + 1} of {kind} left out: its size {size} is not positive")
                continue
            shape = "cylinder" if part.get("shape") == "cylinder" else "box"
            material_name = part.get("material")
            material = materials.kit(material_name if isinstance(material_name, str) else "")
            key = (shape, material.name, size)
            mesh = meshes.get(key)
            if mesh is None:
                data = MeshData()
                if shape == "cylinder":
                    data.add_cylinder((0.0, 0.0, 0.0), size[0], size[2])
                else:
                    data.add_box((0.0, 0.0, 0.0), size)
                mesh = data.to_mesh(bpy, f"{shape} {material.name} "
                                         f"{size[0]:.3g}x{size[1]:.3g}x{size[2]:.3g}")
                if shape == "box":
                    chamfer_mesh(mesh, chamfer_for(size))
                mesh.materials.append(material)
                meshes[key] = mesh
            new_object(bpy, f"{kind} {index + 1:02d} {shape} {material.name}", mesh, collection, position)
        size = asset.get("size")
        footprint = vector(size, f"Size of asset {kind!r}") if isinstance(size, list) and len(size) == 3 \
            else None
        collection.asset_mark()
        collection.use_fake_user = True
        data = collection.asset_data
        data.description = f"Orvex Ruvir kit module \"{kind}\"" + (
            f", {footprint[0]:g} x {footprint[1]:g} m, {footprint[2]:g} m high" if footprint else "")
        for tag in ("Orvex Ruvir", "laser tag", "arena kit"):
            data.tags.new(tag, skip_if_exists=True)
        kit[name] = collection
    return kit


def load_font(bpy):
    for path in FONT_CANDIDATES:
        if os.path.isfile(path):
            try:
                return bpy.data.fonts.load(path, check_existing=True)
            except RuntimeError:
                pass
    return None  # Blender's built-in font


def floor_text(bpy, collection, font, material, text, x, y, size):
    """Flat lettering on the floor, its lower edge centred on (x, y), read from the far end."""
    curve = bpy.data.curves.new(text, "FONT")
    curve.body = text
    curve.size = size
    curve.align_x = "CENTER"
    curve.align_y = "BOTTOM"
    curve.fill_mode = "BOTH"
    if font:
        curve.font = font
    holder = bpy.data.objects.new(text, curve)
    collection.objects.link(holder)
    depsgraph = bpy.context.evaluated_depsgraph_get()
    mesh = bpy.data.meshes.new_from_object(holder.evaluated_get(depsgraph))
    bpy.data.objects.remove(holder)
    bpy.data.curves.remove(curve)
    mesh.name = "Lettering " + text
    mesh.materials.clear()
    mesh.materials.append(material)
    obj = new_object(bpy, "Lettering " + text, mesh, collection, (x, y, 0.028))
    obj.rotation_euler = (0.0, 0.0, math.pi)
    return obj


def build_floor(bpy, collection, materials, width, depth):
    concrete = materials.make("concrete", 0x3D4A4B, 0.0, 0.84, textured=True)
    steel = materials.kit("steel")
    yellow = materials.kit("yellow")
    alpha = materials.make("marking_alpha", 0xD26454, 0.0, 0.55, emission=0x702619)
    bravo = materials.make("marking_bravo", 0x64BFC4, 0.0, 0.55, emission=0x22565A)
    lettering = materials.make("lettering", 0xD7DFC9, 0.0, 0.8, closed=False)

    def single(name, material, centre, size, chamfer):
        data = MeshData()
        data.add_box((0.0, 0.0, 0.0), size)
        mesh = data.to_mesh(bpy, name)
        chamfer_mesh(mesh, chamfer)
        mesh.materials.append(material)
        return new_object(bpy, name, mesh, collection, centre)

    def batch(name, material, boxes):
        data = MeshData()
        for centre, size in boxes:
            data.add_box(centre, size)
        if not data.faces:
            return None
        mesh = data.to_mesh(bpy, name)
        mesh.materials.append(material)
        return new_object(bpy, name, mesh, collection)

    w, d = width, depth
    single("Floor slab", concrete, (w / 2, d / 2, -0.17), (w, d, 0.3), 0.08)
    single("Edge rail left", steel, (0.0, d / 2, 0.1), (0.12, d, 0.25), 0.02)
    single("Edge rail right", steel, (w, d / 2, 0.1), (0.12, d, 0.25), 0.02)
    single("Edge rail near", steel, (w / 2, 0.0, 0.1), (w, 0.12, 0.25), 0.02)
    single("Edge rail far", steel, (w / 2, d, 0.1), (w, 0.12, 0.25), 0.02)

    def lane(along_y):
        """Dashes every 1.5 m from 1 m on, 1.5 m either side of the centre line."""
        span, across = (d, w) if along_y else (w, d)
        dashes = []
        if span > 1.0:
            for offset in (across / 2 - 1.5, across / 2 + 1.5):
                t = 1.0
                while t < span:
                    if along_y:
                        dashes.append(((offset, t, 0.006), (0.06, 0.6, 0.016)))
                    else:
                        dashes.append(((t, offset, 0.006), (0.6, 0.06, 0.016)))
                    t += 1.5
        return dashes

    dashes = lane(True) + lane(False)
    batch("Central lane", yellow, dashes)

    def base(side_y, end_ys):
        boxes = [((w / 2 - 3, side_y, 0.025), (0.06, 2.6, 0.04)),
                 ((w / 2 + 3, side_y, 0.025), (0.06, 2.6, 0.04))]
        boxes += [((w / 2, y, 0.025), (6.0, 0.06, 0.04)) for y in end_ys]
        return boxes

    batch("Alpha base", alpha, base(1.8, (0.5, 3.1)))
    batch("Bravo base", bravo, base(d - 1.8, (d - 3.1, d - 0.5)))
    batch("Capture square", bravo, [
        ((w / 2 - 1.3, d / 2, 0.02), (0.065, 2.6, 0.025)),
        ((w / 2 + 1.3, d / 2, 0.02), (0.065, 2.6, 0.025)),
        ((w / 2, d / 2 - 1.3, 0.02), (2.6, 0.065, 0.025)),
        ((w / 2, d / 2 + 1.3, 0.02), (2.6, 0.065, 0.025)),
    ])
    font = load_font(bpy)
    floor_text(bpy, collection, font, lettering, "ALPHA / 01", w / 2, 2.0, 0.47)
    floor_text(bpy, collection, font, lettering, "BRAVO / 02", w / 2, d - 1.6, 0.47)
    floor_text(bpy, collection, font, lettering, "CAPTURE", w / 2, d / 2 + 0.16, 0.35)
    floor_text(bpy, collection, font, lettering, "O R V E X   /   T H E   A R E N A", w / 2, d + 1.65,
               0.65)


def build_props(bpy, collection, props, kit):
    root = new_object(bpy, "Props", None, collection)
    placed = 0
    width = len(str(max(len(props) - 1, 0)))
    for index, prop in enumerate(props):
        kind = prop.get("type")
        asset = kit.get(kind) if isinstance(kind, str) else None
        if asset is None:
            progress(f"prop {index} left out: its type {kind!r} names no asset of the kit")
            continue
        position = vector(prop["position"], f"Position of prop {index}")
        rotation = layout_number(prop.get("rotation", 0))
        obj = new_object(bpy, f"Prop {index:0{width}d} {kind}", None, collection, position)
        obj.instance_type = "COLLECTION"
        obj.instance_collection = asset
        obj.rotation_euler = (0.0, 0.0, math.radians(math.fmod(rotation, 360.0)))
        obj.empty_display_size = 0.5
        obj.parent = root
        obj["prop_id"] = index
        finish = layout_integer(prop.get("finish_seed", 0))
        obj["finish_seed"] = str(finish)  # may exceed a 32-bit signed custom property
        placed += 1
    return placed


def add_viewpoint(bpy, collection, width, depth):
    """A camera and a sun so the .blend opens on something that renders."""
    camera = bpy.data.cameras.new("Overview")
    camera.type = "ORTHO"
    camera.ortho_scale = max(1.55 * depth, width) * 1.1
    camera.clip_end = 400
    eye = new_object(bpy, "Overview camera", camera, collection,
                     (0.87 * width, 1.44 * depth, 0.78 * max(1.55 * depth, width)))
    from mathutils import Vector
    look = Vector((width / 2, depth / 2, 0.0)) - eye.location
    eye.rotation_euler = look.to_track_quat("-Z", "Y").to_euler()
    sun = bpy.data.lights.new("Sun", "SUN")
    sun.energy = 3.0
    light = new_object(bpy, "Sun", sun, collection, (width / 2, depth / 2, 20.0))
    light.rotation_euler = (math.radians(40), math.radians(-20), math.radians(30))
    return eye


# ---------------------------------------------------------------------------------------------
# Export


def export_glb(bpy, scene, path):
    bpy.context.window.scene = scene
    result = bpy.ops.export_scene.gltf(
        filepath=path, check_existing=False, export_format="GLB", use_active_scene=True,
        use_selection=False, use_visible=False, export_apply=True, export_yup=True,
        export_texcoords=True, export_normals=True, export_tangents=True, export_materials="EXPORT",
        export_extras=True,
        export_cameras=False, export_lights=False, export_animations=False)
    if "FINISHED" not in result or not os.path.isfile(path) or os.path.getsize(path) == 0:
        raise BuildError(f"The glTF exporter did not write {path}")


def build(options):
    started = time.monotonic()
    layout_path = os.path.abspath(options["layout"])
    output = os.path.abspath(options["output"])
    texture_dir = options.get("texture_dir")
    progress(f"reading layout {layout_path}")
    # Checked before Blender's modules are touched, so the checks also run under plain python3.
    document, (width, depth, wear) = read_layout(layout_path)
    import addon_utils
    import bpy

    progress(f"layout: {width:g} x {depth:g} m, {len(document['assets'])} assets, "
             f"{len(document['props'])} props")
    if texture_dir and not os.path.isdir(texture_dir):
        progress(f"texture folder {texture_dir} not found; plain colours only")
        texture_dir = None

    try:
        os.makedirs(os.path.join(output, "kit"), exist_ok=True)
    except OSError as error:
        raise BuildError(f"Cannot create the output folder {output}: {error.strerror}")

    # Whatever the user's start-up file holds, the arena starts from an empty factory scene.
    bpy.ops.wm.read_factory_settings(use_empty=True)
    loaded, enabled = addon_utils.check("io_scene_gltf2")
    if not enabled:
        addon_utils.enable("io_scene_gltf2", default_set=True)
    if not hasattr(bpy.ops.export_scene, "gltf"):
        raise BuildError("Blender's glTF exporter (io_scene_gltf2) is not available.")
    if bpy.context.window is None:
        raise BuildError("Blender has no window context; run it with --background from a shell.")

    materials = Materials(bpy, texture_dir, wear)
    progress("building the asset kit")
    kit = build_kit(bpy, document["assets"], materials)

    arena = bpy.context.window.scene
    arena.name = "Arena"
    arena.unit_settings.system = "METRIC"
    arena.unit_settings.scale_length = 1.0
    floor = bpy.data.collections.new("Floor and markings")
    arena.collection.children.link(floor)
    props = bpy.data.collections.new("Props")
    arena.collection.children.link(props)
    views = bpy.data.collections.new("Camera and light")
    arena.collection.children.link(views)

    progress("building floor and team markings")
    build_floor(bpy, floor, materials, width, depth)
    progress("placing props")
    placed = build_props(bpy, props, document["props"], kit)
    arena.camera = add_viewpoint(bpy, views, width, depth)
    progress(f"placed {placed} props as instances of {len(kit)} kit assets; "
             f"{materials.textured} textured materials")

    kit_scenes = {}
    for kind, collection in kit.items():
        scene = bpy.data.scenes.new(f"Kit {kind}")
        scene.unit_settings.system = "METRIC"
        scene.collection.children.link(collection)
        kit_scenes[kind] = scene

    glb = os.path.join(output, "arena.glb")
    progress(f"writing {glb}")
    export_glb(bpy, arena, glb)
    written = set()
    for kind, scene in kit_scenes.items():
        # Types come from the document: keep them to one short, harmless file name each.
        safe = re.sub(r"[^A-Za-z0-9_.-]", "_", kind).lstrip(".")[:64] or "asset"
        stem, number = safe, 1
        while safe in written:
            number += 1
            safe = f"{stem}-{number}"
        written.add(safe)
        path = os.path.join(output, "kit", safe + ".glb")
        progress(f"writing {path}")
        export_glb(bpy, scene, path)

    bpy.context.window.scene = arena
    for image in bpy.data.images:
        if image.source == "FILE" and image.filepath and not image.packed_file:
            image.pack()  # the .blend travels without the application's resource folder
    blend = os.path.join(output, "arena.blend")
    progress(f"writing {blend}")
    result = bpy.ops.wm.save_as_mainfile(filepath=blend, check_existing=False, compress=True)
    if "FINISHED" not in result or not os.path.isfile(blend):
        raise BuildError(f"Blender did not write {blend}")
    progress(f"done in {time.monotonic() - started:.1f} s: arena.blend, arena.glb and "
             f"{len(kit_scenes)} kit assets in {output}")


def main():
    try:
        build(parse_arguments(sys.argv))
    except BuildError as error:
        print(f"{SCRIPT}: error: {error}", file=sys.stderr, flush=True)
        sys.exit(1)
    except Exception as error:  # anything Blender or the exporter raises ends the run as a failure
        import traceback
        traceback.print_exc()
        print(f"{SCRIPT}: error: {type(error).__name__}: {error}", file=sys.stderr, flush=True)
        sys.exit(1)


if __name__ == "__main__":
    main()
