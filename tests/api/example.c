/*
 * A C program using the engine library as an outside user would: start the engine, set
 * a few settings, scan a folder of YANG modules, load one, print its header, imports,
 * features, identities, typedefs, groupings and object tree, check the codes of some
 * bad calls, and stop the engine.
 *
 * Usage: example <module folder>   (the folder must hold the module "apiv")
 */
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pemb/c_api_vudevir.h"

/* A library handle lives until the process ends. */
static ylibrary_type *library;

/* Stands in "-" for a missing string, because passing NULL to a printf %s is undefined. The cast
   is needed since yutf8_type is not plain char. The result is either the caller's own pointer or a
   literal, so nobody frees it. */
static const char *text(const yutf8_type *t) { return t != NULL ? (const char *)t : "-"; }

/* Prints a failed call's outcome and tells whether the call failed. */
static bool failed(const char *call) {
    /* Reads the outcome left by the latest library call, so it has to run before another call can
       replace that outcome. Code 0 counts as success and prints nothing. */
    if (yError() == 0) return false;
    fprintf(stderr, "%s: %u %s\n", call, (unsigned)yError(), yErrorString());
    return true;
}

/* Only reads the collection; the caller that fetched it also frees it. A width of depth * 2
   applied to an empty string makes the indent, so depth 1 gives two spaces and depth 3 gives six. */
static void print_typedefs(ytypedef_collection_type *types, int depth) {
    for (int32_t i = 0; i < ytypesSize(types); ++i) {
        ytypedef_type *type = ytypesGetItem(types, i);
        printf("%*stypedef %s (base type %s) units %s default %s\n", depth * 2, "",
               text(ytypeName(type)), ytypeBaseType(type) != 0 ? "set" : "none",
               text(ytypeUnits(type)), text(ytypeDefaultString(type)));
    }
}

static void print_groupings(ygrouping_collection_type *groupings, int depth) {
    for (int32_t i = 0; i < ygroupingsSize(groupings); ++i) {
        ygrouping_type *grouping = ygroupingsGetItem(groupings, i);
        printf("%*sgrouping %s status %s\n", depth * 2, "", text(ygroupingName(grouping)),
               text(ygroupingStatus(grouping)));
    }
}

/* Walks the tree depth first: an object's line comes out before its typedefs, groupings and
   children, each one level deeper. The recursion ends at an object whose child collection has size
   0, as the loop then does not run. */
static void print_objects(yobject_collection_type *objects, int depth) {
    for (int32_t i = 0; i < yobjectsSize(objects); ++i) {
        yobject_type *object = yobjectsGetItem(objects, i);
        printf("%*s%s %s", depth * 2, "", text(yobjectTypeString(object)),
               text(yobjectName(object)));
        /* Type, units and default are tested first so that an object without them prints nothing
           for them, where text() alone would print "-". */
        if (yobjectTypeName(object) != NULL) printf(" type %s", text(yobjectTypeName(object)));
        if (yobjectUnits(object) != NULL) printf(" units %s", text(yobjectUnits(object)));
        if (yobjectDefaultString(object) != NULL) {
            printf(" default %s", text(yobjectDefaultString(object)));
        }
        printf("\n");

        ytypedef_collection_type *types = yobjectTypedefs(object);
        print_typedefs(types, depth + 1);
        ytypesFree(types);
        ygrouping_collection_type *groupings = yobjectGroupings(object);
        print_groupings(groupings, depth + 1);
        ygroupingsFree(groupings);
        /* The child collection must outlive the recursive call that reads it, so it is freed only
           afterwards. One such collection is held open per level of the tree. */
        yobject_collection_type *children = yobjectChildObjects(object);
        print_objects(children, depth + 1);
        yobjectsFree(children);
    }
}

/* Borrows the module: every collection fetched here is freed here, but the module itself stays
   with main, which uses it again afterwards. */
static void print_module(ymodule_type *module) {
    printf("module %s revision %s\n", text(ymoduleName(module)), text(ymoduleRevision(module)));
    printf("  namespace %s\n  prefix %s\n", text(ymoduleNamespaceStr(module)),
           text(ymodulePrefix(module)));
    printf("  organization %s\n  description %s\n", text(ymoduleOrganization(module)),
           text(ymoduleDescription(module)));

    ymodule_import_collection_type *imports = ymoduleImports(module);
    for (int32_t i = 0; i < ymoduleImportsSize(imports); ++i) {
        ymodule_import_type *import = ymoduleImportsGetItem(imports, i);
        printf("  import %s prefix %s revision %s\n", text(ymoduleImportModuleName(import)),
               text(ymoduleImportPrefix(import)), text(ymoduleImportRevision(import)));
    }
    ymoduleImportsFree(imports);

    ymodule_feature_collection_type *features = ymoduleFeatures(module);
    for (int32_t i = 0; i < ymoduleFeaturesSize(features); ++i) {
        ymodule_feature_type *feature = ymoduleFeaturesGetItem(features, i);
        printf("  feature %s status %s", text(ymoduleFeatureName(feature)),
               text(ymoduleFeatureStatus(feature)));
        /* This inner collection belongs to one feature and is freed within the same pass. Its
           names continue the feature's line, which the newline after the loop ends. */
        ymodule_iffeature_collection_type *iffeatures = ymoduleFeatureIfFeatures(feature);
        for (int32_t j = 0; j < ymoduleIfFeaturesSize(iffeatures); ++j) {
            printf(" if-feature %s",
                   text(ymoduleIfFeatureName(ymoduleIfFeaturesGetItem(iffeatures, j))));
        }
        ymoduleIfFeaturesFree(iffeatures);
        printf("\n");
    }
    ymoduleFeaturesFree(features);

    ymodule_identity_collection_type *identities = ymoduleIdentities(module);
    for (int32_t i = 0; i < ymoduleIdentitiesSize(identities); ++i) {
        ymodule_identity_type *identity = ymoduleIdentitiesGetItem(identities, i);
        /* Prefix and name fall back separately, so an identity with neither prints "base -:-". */
        printf("  identity %s base %s:%s\n", text(ymoduleIdentityName(identity)),
               text(ymoduleIdentityBasePrefix(identity)), text(ymoduleIdentityBaseName(identity)));
    }
    ymoduleIdentitiesFree(identities);

    ytypedef_collection_type *types = ymoduleTypedefs(module);
    print_typedefs(types, 1);
    ytypesFree(types);
    ygrouping_collection_type *groupings = ymoduleGroupings(module);
    print_groupings(groupings, 1);
    ygroupingsFree(groupings);
    yobject_collection_type *objects = ymoduleObjects(module);
    print_objects(objects, 1);
    yobjectsFree(objects);
}

/* Unlike failed(), this prints code 0 as well and writes to stdout, making each outcome part of
   the normal output. It too must directly follow the call it names. */
static void print_outcome(const char *call) {
    printf("%s: %u %s\n", call, (unsigned)yError(), yErrorString());
}

/* Exits with 2 for a wrong argument count, 1 when a set-up step fails and 0 at the end. The codes
   of the deliberate bad calls are printed but do not change the exit status. */
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <module folder>\n", argv[0]);
        return 2;
    }
    vudevir_type *engine = vudevirInitialize();
    if (engine == NULL) {
        failed("vudevirInitialize");
        return 1;
    }
    /* The || chain stops at the first setting that returns false, so the outcome failed() prints
       is that setting's and not a later one's. */
    if (!vudevirAutoLoad(engine, false) || !vudevirDisplayMode(engine, 0) ||
        !vudevirIndent(engine, 2) || !vudevirTimeout(engine, 30)) {
        failed("settings");
        return 1;
    }
    printf("settings written\n");

    library = ylibraryCreate(argv[1]);
    if (library == NULL) {
        failed("ylibraryCreate");
        return 1;
    }
    /* The names arrive as one newline-separated string that this function owns: it is edited in
       place, so "a\nb" prints as "a b" on one line, then released with free(). */
    char *names = ylibraryAvailableModuleNames(library);
    if (names == NULL) {
        failed("ylibraryAvailableModuleNames");
        return 1;
    }
    for (char *c = names; *c != '\0'; ++c) {
        if (*c == '\n') *c = ' ';
    }
    printf("modules: %s\n", names);
    free(names);

    ymodule_type *module = ylibraryLoad(library, "apiv");
    if (module == NULL) {
        failed("ylibraryLoad");
        return 1;
    }
    print_module(module);

    /* Bad calls and their codes. */
    ymoduleName(NULL);
    print_outcome("ymoduleName(NULL)");
    ylibraryFind(library, "no-such-module");
    print_outcome("ylibraryFind(no-such-module)");
    ylibraryLoad(library, "no-such-module");
    print_outcome("ylibraryLoad(no-such-module)");
    vudevirDisplayMode(engine, 6);
    print_outcome("vudevirDisplayMode(6)");
    /* The first engine is still running here, and its pointer stays in engine for the shutdown
       below; only the outcome of this call is of interest. */
    vudevirInitialize();
    print_outcome("second vudevirInitialize");
    /* Fetched afresh because print_module freed its own collection. Index -1 lies just below the
       range 0 to size - 1 that the loops above use. */
    ymodule_import_collection_type *imports = ymoduleImports(module);
    ymoduleImportsGetItem(imports, -1);
    print_outcome("ymoduleImportsGetItem(-1)");
    ymoduleImportsFree(imports);

    /* Teardown runs in reverse order of creation: the module goes first, while its engine still
       exists, then the engine. */
    ymoduleFree(module);
    vudevirDeinitialize(engine);
    print_outcome("vudevirDeinitialize");
    return 0;
}
