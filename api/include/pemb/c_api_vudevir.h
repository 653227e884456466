/*
 * The engine's C interface: start and stop the engine in library mode, change its
 * settings, scan a folder of YANG modules and browse the modules, objects, typedefs and
 * groupings in it. Plain C11; every handle is opaque.
 *
 * Outcomes. Every call but yError, yErrorString and ymoduleFree records its outcome in
 * the calling thread's own record: yError gives the code (0 for success), yErrorString
 * its text ("all is well" after a success). A failed call returns its failure value:
 * NULL for pointers, false for the settings functions and ymoduleIsMod, -1 for a Size
 * of a NULL collection, 0 for ytypeBaseType. A NULL result is a failure only when
 * yError is not 0: a getter of an absent text returns NULL with code 0.
 *
 * Lifetimes. The engine handle lives from vudevirInitialize to vudevirDeinitialize (one
 * engine per process). A library handle lives until the process ends. A module handle
 * keeps its module loaded until ymoduleFree. Collections are freed by their own Free
 * function, which frees their items too. A text returned by a getter of a module handle,
 * object item or typedef item is valid until the same getter runs again on the same
 * holder (or the holder goes); item texts of the module's records and grouping texts
 * live as long as their collection. Name lists are the caller's, to be freed with free.
 * Object items read their module: with no module handle left on it they fail with 236.
 *
 * The functions whose names end in Create take the address of a C++ vector of the
 * matching records (for C++ hosts that hold one); C programs use the other makers.
 *
 * Not for: the C++ interface (api_vudevir.h, api_module.h, api_library.h).
 */
#ifndef VELORIN_PEMB_C_API_VUDEVIR_H
#define VELORIN_PEMB_C_API_VUDEVIR_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vudevir_type vudevir_type;
typedef struct ylibrary_type ylibrary_type;
typedef struct ymodule_type ymodule_type;

typedef struct ymodule_import_type ymodule_import_type;
typedef struct ymodule_include_type ymodule_include_type;
typedef struct ymodule_revision_type ymodule_revision_type;
typedef struct ymodule_extension_type ymodule_extension_type;
typedef struct ymodule_feature_type ymodule_feature_type;
typedef struct ymodule_iffeature_type ymodule_iffeature_type;
typedef struct ymodule_identity_type ymodule_identity_type;
typedef struct ymodule_import_collection_type ymodule_import_collection_type;
typedef struct ymodule_include_collection_type ymodule_include_collection_type;
typedef struct ymodule_revision_collection_type ymodule_revision_collection_type;
typedef struct ymodule_extension_collection_type ymodule_extension_collection_type;
typedef struct ymodule_feature_collection_type ymodule_feature_collection_type;
typedef struct ymodule_iffeature_collection_type ymodule_iffeature_collection_type;
typedef struct ymodule_identity_collection_type ymodule_identity_collection_type;

typedef struct yobject_type yobject_type;
typedef struct ytypedef_type ytypedef_type;
typedef struct ygrouping_type ygrouping_type;
typedef struct yobject_collection_type yobject_collection_type;
typedef struct ytypedef_collection_type ytypedef_collection_type;
typedef struct ygrouping_collection_type ygrouping_collection_type;

/* Texts of modules and schema items: UTF-8, NUL-terminated. */
typedef unsigned char yutf8_type;

/* ---- outcomes, engine ---- */
PEMB_EXPORT uint16_t yError(void);
PEMB_EXPORT const char *yErrorString(void);
PEMB_EXPORT void ySetError(uint16_t code, const char *text);

/* NULL on failure (12 "too many entries" while an engine exists). */
PEMB_EXPORT vudevir_type *vudevirInitialize(void);
PEMB_EXPORT bool vudevirDeinitialize(vudevir_type *engine);

/* ---- libraries ---- */
PEMB_EXPORT ylibrary_type *ylibraryCreate(const char *directory);
PEMB_EXPORT char *ylibraryAvailableModuleNames(ylibrary_type *library);
PEMB_EXPORT char *ylibraryAvailableModuleIdentifiers(ylibrary_type *library);
PEMB_EXPORT ymodule_type *ylibraryLoad(ylibrary_type *library, const char *nameOrIdentifier);
PEMB_EXPORT ymodule_type *ylibraryFind(ylibrary_type *library, const char *nameOrIdentifier);

/* ---- module handles ---- */
/* 'module' is the address of a quib::Module. */
PEMB_EXPORT ymodule_type *ymoduleCreate(const void *module);
PEMB_EXPORT void ymoduleFree(ymodule_type *module);
PEMB_EXPORT const yutf8_type *ymoduleName(ymodule_type *module);
PEMB_EXPORT const yutf8_type *ymoduleModName(ymodule_type *module);
PEMB_EXPORT const yutf8_type *ymoduleRevision(ymodule_type *module);
PEMB_EXPORT const yutf8_type *ymoduleNamespaceStr(ymodule_type *module);
PEMB_EXPORT const yutf8_type *ymoduleSource(ymodule_type *module);
PEMB_EXPORT const yutf8_type *ymodulePrefix(ymodule_type *module);
PEMB_EXPORT const yutf8_type *ymoduleOrganization(ymodule_type *module);
PEMB_EXPORT const yutf8_type *ymoduleContact(ymodule_type *module);
PEMB_EXPORT const yutf8_type *ymoduleDescription(ymodule_type *module);
PEMB_EXPORT const yutf8_type *ymoduleReference(ymodule_type *module);
PEMB_EXPORT bool ymoduleIsMod(ymodule_type *module);
PEMB_EXPORT ytypedef_collection_type *ymoduleTypedefs(ymodule_type *module);
PEMB_EXPORT ygrouping_collection_type *ymoduleGroupings(ymodule_type *module);
PEMB_EXPORT yobject_collection_type *ymoduleObjects(ymodule_type *module);

/* ---- the module's records; each family: makers, Free, Size, GetItem, getters ---- */
PEMB_EXPORT ymodule_import_collection_type *ymoduleImports(ymodule_type *module);
PEMB_EXPORT ymodule_import_collection_type *ymoduleImportsCreate(const void *records);
PEMB_EXPORT bool ymoduleImportsFree(ymodule_import_collection_type *collection);
PEMB_EXPORT int32_t ymoduleImportsSize(ymodule_import_collection_type *collection);
PEMB_EXPORT ymodule_import_type *ymoduleImportsGetItem(ymodule_import_collection_type *collection,
                                                       int32_t index);
PEMB_EXPORT const yutf8_type *ymoduleImportModuleName(ymodule_import_type *item);
PEMB_EXPORT const yutf8_type *ymoduleImportPrefix(ymodule_import_type *item);
PEMB_EXPORT const yutf8_type *ymoduleImportRevision(ymodule_import_type *item);

PEMB_EXPORT ymodule_include_collection_type *ymoduleIncludes(ymodule_type *module);
PEMB_EXPORT ymodule_include_collection_type *ymoduleIncludesCreate(const void *records);
PEMB_EXPORT bool ymoduleIncludesFree(ymodule_include_collection_type *collection);
PEMB_EXPORT int32_t ymoduleIncludesSize(ymodule_include_collection_type *collection);
PEMB_EXPORT ymodule_include_type *ymoduleIncludesGetItem(
    ymodule_include_collection_type *collection, int32_t index);
PEMB_EXPORT const yutf8_type *ymoduleIncludeModuleName(ymodule_include_type *item);
PEMB_EXPORT const yutf8_type *ymoduleIncludeRevision(ymodule_include_type *item);

PEMB_EXPORT ymodule_revision_collection_type *ymoduleRevisions(ymodule_type *module);
PEMB_EXPORT ymodule_revision_collection_type *ymoduleRevisionsCreate(const void *records);
PEMB_EXPORT bool ymoduleRevisionsFree(ymodule_revision_collection_type *collection);
PEMB_EXPORT int32_t ymoduleRevisionsSize(ymodule_revision_collection_type *collection);
PEMB_EXPORT ymodule_revision_type *ymoduleRevisionsGetItem(
    ymodule_revision_collection_type *collection, int32_t index);
PEMB_EXPORT const yutf8_type *ymoduleRevisionDate(ymodule_revision_type *item);
PEMB_EXPORT const yutf8_type *ymoduleRevisionDescription(ymodule_revision_type *item);
PEMB_EXPORT const yutf8_type *ymoduleRevisionReference(ymodule_revision_type *item);

PEMB_EXPORT ymodule_extension_collection_type *ymoduleExtensions(ymodule_type *module);
PEMB_EXPORT ymodule_extension_collection_type *ymoduleExtensionsCreate(const void *records);
PEMB_EXPORT bool ymoduleExtensionsFree(ymodule_extension_collection_type *collection);
PEMB_EXPORT int32_t ymoduleExtensionsSize(ymodule_extension_collection_type *collection);
PEMB_EXPORT ymodule_extension_type *ymoduleExtensionsGetItem(
    ymodule_extension_collection_type *collection, int32_t index);
PEMB_EXPORT const yutf8_type *ymoduleExtensionName(ymodule_extension_type *item);
PEMB_EXPORT const yutf8_type *ymoduleExtensionArgName(ymodule_extension_type *item);
PEMB_EXPORT const yutf8_type *ymoduleExtensionArgYinElement(ymodule_extension_type *item);
PEMB_EXPORT const yutf8_type *ymoduleExtensionStatus(ymodule_extension_type *item);
PEMB_EXPORT const yutf8_type *ymoduleExtensionDescription(ymodule_extension_type *item);
PEMB_EXPORT const yutf8_type *ymoduleExtensionReference(ymodule_extension_type *item);

PEMB_EXPORT ymodule_feature_collection_type *ymoduleFeatures(ymodule_type *module);
PEMB_EXPORT ymodule_feature_collection_type *ymoduleFeaturesCreate(const void *records);
PEMB_EXPORT bool ymoduleFeaturesFree(ymodule_feature_collection_type *collection);
PEMB_EXPORT int32_t ymoduleFeaturesSize(ymodule_feature_collection_type *collection);
PEMB_EXPORT ymodule_feature_type *ymoduleFeaturesGetItem(
    ymodule_feature_collection_type *collection, int32_t index);
PEMB_EXPORT const yutf8_type *ymoduleFeatureName(ymodule_feature_type *item);
PEMB_EXPORT const yutf8_type *ymoduleFeatureStatus(ymodule_feature_type *item);
PEMB_EXPORT const yutf8_type *ymoduleFeatureDescription(ymodule_feature_type *item);
PEMB_EXPORT const yutf8_type *ymoduleFeatureReference(ymodule_feature_type *item);

/* The if-features of one feature item. */
PEMB_EXPORT ymodule_iffeature_collection_type *ymoduleFeatureIfFeatures(
    ymodule_feature_type *feature);
PEMB_EXPORT ymodule_iffeature_collection_type *ymoduleIfFeaturesCreate(const void *records);
PEMB_EXPORT bool ymoduleIfFeaturesFree(ymodule_iffeature_collection_type *collection);
PEMB_EXPORT int32_t ymoduleIfFeaturesSize(ymodule_iffeature_collection_type *collection);
PEMB_EXPORT ymodule_iffeature_type *ymoduleIfFeaturesGetItem(
    ymodule_iffeature_collection_type *collection, int32_t index);
PEMB_EXPORT const yutf8_type *ymoduleIfFeaturePrefix(ymodule_iffeature_type *item);
PEMB_EXPORT const yutf8_type *ymoduleIfFeatureName(ymodule_iffeature_type *item);

PEMB_EXPORT ymodule_identity_collection_type *ymoduleIdentities(ymodule_type *module);
PEMB_EXPORT ymodule_identity_collection_type *ymoduleIdentitiesCreate(const void *records);
PEMB_EXPORT bool ymoduleIdentitiesFree(ymodule_identity_collection_type *collection);
PEMB_EXPORT int32_t ymoduleIdentitiesSize(ymodule_identity_collection_type *collection);
PEMB_EXPORT ymodule_identity_type *ymoduleIdentitiesGetItem(
    ymodule_identity_collection_type *collection, int32_t index);
PEMB_EXPORT const yutf8_type *ymoduleIdentityName(ymodule_identity_type *item);
PEMB_EXPORT const yutf8_type *ymoduleIdentityBasePrefix(ymodule_identity_type *item);
PEMB_EXPORT const yutf8_type *ymoduleIdentityBaseName(ymodule_identity_type *item);
PEMB_EXPORT const yutf8_type *ymoduleIdentityStatus(ymodule_identity_type *item);
PEMB_EXPORT const yutf8_type *ymoduleIdentityDescription(ymodule_identity_type *item);
PEMB_EXPORT const yutf8_type *ymoduleIdentityReference(ymodule_identity_type *item);

/* ---- objects ---- */
/* 'objects' is the address of a std::vector<quib::Object>. */
PEMB_EXPORT yobject_collection_type *yobjectsCreate(const void *objects);
PEMB_EXPORT bool yobjectsFree(yobject_collection_type *collection);
PEMB_EXPORT int32_t yobjectsSize(yobject_collection_type *collection);
PEMB_EXPORT yobject_type *yobjectsGetItem(yobject_collection_type *collection, int32_t index);
PEMB_EXPORT const yutf8_type *yobjectName(yobject_type *object);
PEMB_EXPORT const yutf8_type *yobjectTypeName(yobject_type *object);
PEMB_EXPORT const yutf8_type *yobjectTypeString(yobject_type *object);
PEMB_EXPORT const yutf8_type *yobjectUnits(yobject_type *object);
PEMB_EXPORT const yutf8_type *yobjectDescription(yobject_type *object);
PEMB_EXPORT const yutf8_type *yobjectAltDescription(yobject_type *object);
PEMB_EXPORT const yutf8_type *yobjectReference(yobject_type *object);
PEMB_EXPORT const yutf8_type *yobjectDefaultString(yobject_type *object);
PEMB_EXPORT const yutf8_type *yobjectModuleName(yobject_type *object);
PEMB_EXPORT const yutf8_type *yobjectModuleRevision(yobject_type *object);
PEMB_EXPORT ytypedef_collection_type *yobjectTypedefs(yobject_type *object);
PEMB_EXPORT ygrouping_collection_type *yobjectGroupings(yobject_type *object);
PEMB_EXPORT yobject_collection_type *yobjectChildObjects(yobject_type *object);

/* ---- typedefs ---- */
/* 'typedefs' is the address of a std::vector<quib::Typedef>. */
PEMB_EXPORT ytypedef_collection_type *ytypesCreate(const void *typedefs);
PEMB_EXPORT bool ytypesFree(ytypedef_collection_type *collection);
PEMB_EXPORT int32_t ytypesSize(ytypedef_collection_type *collection);
PEMB_EXPORT ytypedef_type *ytypesGetItem(ytypedef_collection_type *collection, int32_t index);
PEMB_EXPORT const yutf8_type *ytypeGetTypeNameString(ytypedef_type *type);
PEMB_EXPORT const yutf8_type *ytypeName(ytypedef_type *type);
PEMB_EXPORT const yutf8_type *ytypeUnits(ytypedef_type *type);
PEMB_EXPORT const yutf8_type *ytypeDefaultString(ytypedef_type *type);
PEMB_EXPORT const yutf8_type *ytypeStatus(ytypedef_type *type);
PEMB_EXPORT const yutf8_type *ytypeDescription(ytypedef_type *type);
PEMB_EXPORT const yutf8_type *ytypeReference(ytypedef_type *type);
/* The core library's base-type code. */
PEMB_EXPORT uint8_t ytypeBaseType(ytypedef_type *type);

/* ---- groupings ---- */
/* 'groupings' is the address of a std::vector<quib::Grouping>. */
PEMB_EXPORT ygrouping_collection_type *ygroupingsCreate(const void *groupings);
PEMB_EXPORT bool ygroupingsFree(ygrouping_collection_type *collection);
PEMB_EXPORT int32_t ygroupingsSize(ygrouping_collection_type *collection);
PEMB_EXPORT ygrouping_type *ygroupingsGetItem(ygrouping_collection_type *collection,
                                              int32_t index);
PEMB_EXPORT const yutf8_type *ygroupingName(ygrouping_type *grouping);
PEMB_EXPORT const yutf8_type *ygroupingStatus(ygrouping_type *grouping);
PEMB_EXPORT const yutf8_type *ygroupingDescription(ygrouping_type *grouping);
PEMB_EXPORT const yutf8_type *ygroupingReference(ygrouping_type *grouping);

/* ---- settings of the engine made by vudevirInitialize ----
 * true when written. A NULL engine gives 4, a handle that is not the live engine 7;
 * a value out of range gives 248 and writes nothing. */
PEMB_EXPORT bool vudevirAutoAliases(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirAutoComp(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirAutoConfig(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirAutoDevices(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirAutoHistory(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirAutoLoad(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirAutoLoadCache(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirAutoLoadGet(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirAutoLoadSaveCache(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirAutoNotify(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirAutoSessions(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirAutoTest(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirAutoUsers(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirAutoUserVars(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirCheckOutput(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirCheckOutputError(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirCheckReplies(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirCheckRepliesError(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirConfigAutoSave(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirEchoNotifs(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirEchoReplies(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirFixOrder(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirIgnoreMissingVars(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirSaveSessionVars(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirUseDataTemplates(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirUseRawXml(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirUseSessionVars(vudevir_type *engine, bool on);
PEMB_EXPORT bool vudevirUseXmlHeader(vudevir_type *engine, bool on);

/* 1 to 3600 seconds; also turns "auto-keepalive" on. */
PEMB_EXPORT bool vudevirAutoKeepAlive(vudevir_type *engine, uint16_t interval);
PEMB_EXPORT bool vudevirDefaultModule(vudevir_type *engine, const char *module);
/* 0 plain, 1 prefix, 2 module, 3 xml, 4 xml-nons, 5 json. */
PEMB_EXPORT bool vudevirDisplayMode(vudevir_type *engine, uint32_t mode);
/* Log levels: 0 off, 1 error, 2 warn, 3 info, 4 debug, 5 debug2, 6 debug3, 7 debug4.
 * Also turns "echo-notifs" on. */
PEMB_EXPORT bool vudevirEchoNotifLogLevel(vudevir_type *engine, uint32_t level);
/* 1 to 9. */
PEMB_EXPORT bool vudevirIndent(vudevir_type *engine, uint32_t indent);
PEMB_EXPORT bool vudevirLogLevel(vudevir_type *engine, uint32_t level);
/* 0 exact, 1 exact-nocase, 2 one, 3 one-nocase, 4 first, 5 first-nocase. */
PEMB_EXPORT bool vudevirMatchNames(vudevir_type *engine, uint32_t match);
/* -1 to 9. */
PEMB_EXPORT bool vudevirMessageIndent(vudevir_type *engine, int32_t indent);
/* 0 brief, 1 normal, 2 full. */
PEMB_EXPORT bool vudevirPromptType(vudevir_type *engine, uint32_t prompt);
/* A non-empty statistics file also turns the statistics on; NULL or "" turns them off. */
PEMB_EXPORT bool vudevirTimeRpcs(vudevir_type *engine, bool on, const char *statsFile);
PEMB_EXPORT bool vudevirTimeout(vudevir_type *engine, uint32_t seconds);
/* The file must not be NULL (18). */
PEMB_EXPORT bool vudevirUserVarsFile(vudevir_type *engine, const char *file);

#ifdef __cplusplus
}
#endif

#endif
