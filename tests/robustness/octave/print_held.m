% One line of what this Octave process holds now: whether vantrix.mex is
% loaded, how many mappings of the channel's objects it has, how many
% descriptors are open, and how many mappings it has in all.
function print_held()
  maps = fileread("/proc/self/maps");
  printf("held module=%d channel=%d descriptors=%d mappings=%d\n", ...
         ! isempty(strfind(maps, "vantrix.mex")), ...
         numel(regexp(maps, "/dev/shm/[A-F]3146[.][0-9]+", "match")), ...
         numel(readdir("/proc/self/fd")), numel(strfind(maps, "\n")));
  fflush(stdout);
end
