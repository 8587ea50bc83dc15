% Tells the test that runs this session that step `name` is reached, and
% waits until the test has done its part and made the file `name` in
% `steps`.
function await_step(steps, name)
  printf("step %s\n", name);
  fflush(stdout);
  while (! exist(fullfile(steps, name), "file"))
    pause(0.02);
  end
end
