/*
 * Describes what the engine is started with: the application library, the data folder and the
 * entry arguments. The two paths are worked out once, at construction, from the folder of the
 * executable, while the arguments start empty and can be replaced. The getters lend the project's
 * own strings.
 */
#include "sonvera/embedding.h"

#define SV_LIBRARY_FILE "libsonvera_panel.so"

struct _SvEngineProject {
  GObject parent_instance;
  /* Ends with a NULL entry; an empty list is an array holding just that entry, not a NULL pointer. */
  gchar** arguments;
  gchar* library_path;
  gchar* data_path;
};

G_DEFINE_TYPE(SvEngineProject, sv_engine_project, G_TYPE_OBJECT)

static void sv_engine_project_finalize(GObject* object) {
  SvEngineProject* self = SV_ENGINE_PROJECT(object);
  g_strfreev(self->arguments);
  g_free(self->library_path);
  g_free(self->data_path);
  G_OBJECT_CLASS(sv_engine_project_parent_class)->finalize(object);
}

static void sv_engine_project_class_init(SvEngineProjectClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = sv_engine_project_finalize;
}

/* The folder of the running executable; the working directory when the
 * kernel cannot tell (no /proc). */
static gchar* executable_dir(void) {
  gchar* exe = g_file_read_link("/proc/self/exe", NULL);
  if (exe == NULL) return g_get_current_dir();
  gchar* dir = g_path_get_dirname(exe);
  g_free(exe);
  return dir;
}

static void sv_engine_project_init(SvEngineProject* self) {
  gchar* dir = executable_dir();
  /* For an executable /opt/app/panel this gives /opt/app/lib/libsonvera_panel.so, and the data
     path becomes /opt/app/data. Neither is checked for existence here. */
  self->library_path = g_build_filename(dir, "lib", SV_LIBRARY_FILE, NULL);
  self->data_path = g_build_filename(dir, "data", NULL);
  self->arguments = g_new0(gchar*, 1);
  g_free(dir);
}

SvEngineProject* sv_engine_project_new(void) { return g_object_new(SV_TYPE_ENGINE_PROJECT, NULL); }

void sv_engine_project_set_entrypoint_arguments(SvEngineProject* project, char** arguments) {
  g_return_if_fail(SV_IS_ENGINE_PROJECT(project));
  g_strfreev(project->arguments);
  /* The strings are copied, so the caller keeps its own array. NULL resets the list to empty. */
  project->arguments = arguments ? g_strdupv(arguments) : g_new0(gchar*, 1);
}

/* The array stays valid only until the arguments are next set or the project is finalized. */
gchar** sv_engine_project_get_entrypoint_arguments(SvEngineProject* project) {
  g_return_val_if_fail(SV_IS_ENGINE_PROJECT(project), NULL);
  return project->arguments;
}

const gchar* sv_engine_project_get_library_path(SvEngineProject* project) {
  g_return_val_if_fail(SV_IS_ENGINE_PROJECT(project), NULL);
  return project->library_path;
}

const gchar* sv_engine_project_get_data_path(SvEngineProject* project) {
  g_return_val_if_fail(SV_IS_ENGINE_PROJECT(project), NULL);
  return project->data_path;
}
