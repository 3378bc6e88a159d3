/* Writes an SVG picture of a scene at a few moments, so the motion can be looked at rather than
 * read from numbers: a stack of boxes, a sphere dropped onto a tilted plank and a box tumbling
 * onto the floor. Outlines come from the engine's polygon walk over each body's collision at the
 * body's matrix, seen along -z. Usage: scene_snapshots [file.svg] (default scene.svg). */
#include "exampleHost.h"

#define PANEL_WIDTH 360
#define PANEL_HEIGHT 260
#define SNAPSHOT_COUNT 4

/* The part of the xy plane a panel shows, in metres. */
static const float kViewLeft = -7.0f, kViewRight = 7.0f, kViewTop = 9.0f;

typedef struct
{
    FILE* file;
    const char* colour;
} Drawing;

/* One face of a body as an SVG polygon, its corners dropped onto the picture plane. */
static void DrawFace(void* userData, int vertexCount, const float* faceArray, int faceId)
{
    const Drawing* drawing = (const Drawing*)userData;
    const float scale = (float)PANEL_WIDTH / (kViewRight - kViewLeft);
    int i;
    (void)faceId;
    fprintf(drawing->file, "    <polygon fill=\"%s\" fill-opacity=\"0.15\" stroke=\"%s\" stroke-width=\"0.8\" points=\"", drawing->colour,
            drawing->colour);
    for (i = 0; i < vertexCount; i++)
        fprintf(drawing->file, "%s%.2f,%.2f", i ? " " : "", (faceArray[3 * i] - kViewLeft) * scale, (kViewTop - faceArray[3 * i + 1]) * scale);
    fprintf(drawing->file, "\"/>\n");
}

static void DrawPanel(FILE* file, const TolvaxWorld* world, int panel, float time)
{
    static const char* const kColours[] = {"#555555", "#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e"};
    const TolvaxBody* body;
    int index = 0;
    fprintf(file, "  <svg x=\"%d\" y=\"0\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n", panel * PANEL_WIDTH, PANEL_WIDTH,
            PANEL_HEIGHT + 20, PANEL_WIDTH, PANEL_HEIGHT + 20);
    fprintf(file, "    <rect width=\"%d\" height=\"%d\" fill=\"white\" stroke=\"#cccccc\"/>\n", PANEL_WIDTH, PANEL_HEIGHT);
    for (body = TolvaxWorldGetFirstBody(world); body; body = TolvaxWorldGetNextBody(world, body), index++)
    {
        float matrix[16];
        Drawing drawing;
        drawing.file = file;
        drawing.colour = kColours[index % 6];
        TolvaxBodyGetMatrix(body, matrix);
        /* The body's collision belongs to the body: read it, never destroy it. */
        TolvaxCollisionForEachPolygonDo(TolvaxBodyGetCollision(body), matrix, DrawFace, &drawing);
    }
    fprintf(file, "    <text x=\"8\" y=\"%d\" font-family=\"sans-serif\" font-size=\"14\">t = %.2f s</text>\n", PANEL_HEIGHT + 16, time);
    fprintf(file, "  </svg>\n");
}

int main(int argc, char** argv)
{
    static const int kSnapshotSteps[SNAPSHOT_COUNT] = {0, 30, 60, 150};
    const char* path = argc > 1 ? argv[1] : "scene.svg";
    TolvaxWorld* world = TolvaxCreate();
    TolvaxCollision *box, *plank, *sphere;
    FILE* file;
    int i, step, snapshot = 0;

    if (!world)
        return 1;
    ExampleAddFloor(world);
    box = TolvaxCreateBox(world, 1.0f, 1.0f, 1.0f, 0, NULL);
    plank = TolvaxCreateBox(world, 5.0f, 0.2f, 2.0f, 0, NULL);
    sphere = TolvaxCreateSphere(world, 0.5f, 0, NULL);
    for (i = 0; i < 3; i++)
        ExampleAddBody(world, box, 1.0f, -4.0f, 0.6f + 1.1f * (float)i, 0.0f, 0.0f);
    ExampleAddBody(world, plank, 0.0f, 0.5f, 1.5f, 0.0f, -0.3f);
    ExampleAddBody(world, sphere, 1.0f, -0.5f, 6.0f, 0.0f, 0.0f);
    ExampleAddBody(world, box, 1.0f, 4.5f, 5.0f, 0.0f, 0.6f);
    TolvaxDestroyCollision(box);
    TolvaxDestroyCollision(plank);
    TolvaxDestroyCollision(sphere);

    file = fopen(path, "w");
    if (!file)
    {
        printf("cannot write %s\n", path);
        return ExampleFinish(world) | 1;
    }
    fprintf(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    fprintf(file, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n",
            SNAPSHOT_COUNT * PANEL_WIDTH, PANEL_HEIGHT + 20, SNAPSHOT_COUNT * PANEL_WIDTH, PANEL_HEIGHT + 20);
    for (step = 0; snapshot < SNAPSHOT_COUNT; step++)
    {
        if (step == kSnapshotSteps[snapshot])
            DrawPanel(file, world, snapshot++, (float)step * EXAMPLE_STEP);
        TolvaxUpdate(world, EXAMPLE_STEP);
    }
    fprintf(file, "</svg>\n");
    if (fclose(file) != 0)
    {
        printf("cannot finish %s\n", path);
        return ExampleFinish(world) | 1;
    }
    printf("wrote %d snapshots of %d bodies to %s\n", SNAPSHOT_COUNT, TolvaxWorldGetBodyCount(world), path);
    return ExampleFinish(world);
}
