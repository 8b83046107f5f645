// kit_wtb -- writes WTB model files (DOS and high-colour layouts) for tests.
//
// Describe the objects, then kit_wtb() lays them out one after another as the
// file stores them. The writer follows the file format only: it writes what it
// is given, so a test can build bad files (a vertex count that lies, a face
// with 0 or 8 vertices, an index past the vertices) by setting the overrides.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit_bytes.h"

enum kit_wtb_layout {
    KIT_WTB_DOS = 0,      // 16-byte vertices, names stored negated
    KIT_WTB_QUORVANE = 1, // 40-byte vertices and faces with double normals, plain names
};

struct kit_wtb_vertex {
    int32_t x = 0, y = 0, z = 0;
    uint16_t u = 0, v = 0;
    double nx = 0, ny = 0, nz = 0; // written in the high-colour layout only
};

struct kit_wtb_face {
    std::vector<uint16_t> index; // the vertices it names
    uint16_t attr = 0;
    uint16_t attr2 = 0, attr3 = 0;  // high-colour layout only
    double nx = 0, ny = 0, nz = 0;  // high-colour layout only
    int count = -1; // the stored n; -1 writes index.size(). Room for 4 or 7 indices follows n.
};

struct kit_wtb_object {
    std::string name; // up to 16 characters (more are cut)
    uint16_t flags = 0;
    std::vector<kit_wtb_vertex> vertices;
    std::vector<kit_wtb_face> faces;
    int nvertices = -1; // the stored V; -1 writes vertices.size()
    int nfaces = -1;    // the stored F; -1 writes faces.size()
};

// Appends one object in the layout.
void kit_wtb_append(kit_bytes &out, const kit_wtb_object &object, kit_wtb_layout layout);
// A whole file of the objects.
std::vector<uint8_t> kit_wtb(const std::vector<kit_wtb_object> &objects, kit_wtb_layout layout);

// Ready-made objects: a triangle in the x-z plane, and an axis-aligned box
// (8 corners, 6 quads facing out, corner i at x = bit 0, y = bit 1, z = bit 2
// of i, each 0 -> -half or 1 -> +half) with unit normals in both layouts.
kit_wtb_object kit_wtb_triangle(const std::string &name, int32_t size = 100);
kit_wtb_object kit_wtb_box(const std::string &name, int32_t half = 100);
// A ground mesh of nx x nz square cells of edge `cell` from (0, 0), two
// up-facing triangles per cell; vertex (i, k) lies at height heights[i + k x
// (nx + 1)] (all 0 when heights is empty). Cells listed in holes (as i + k x
// nx) are left out.
kit_wtb_object kit_wtb_grid(const std::string &name, int nx, int nz, int32_t cell,
                            const std::vector<int32_t> &heights = {}, const std::vector<int> &holes = {});
