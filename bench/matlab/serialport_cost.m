% Times CALLS exchanges of REQUEST made by Octave itself on the terminal
% PORT with instrument-control's serialport (write the frame, read the
% answer of ANSWER_BYTES bytes) and prints the median in microseconds:
% "serialport <us>". EXPECTED is the answer's first byte.
function status = serialport_cost(port, request, answer_bytes, expected, calls)
  status = 1;
  pkg('load', 'instrument-control');
  line = serialport(port, 'BaudRate', 115200, 'Timeout', 1);
  frame = uint8(request);
  times = zeros(1, calls);
  for k = 1:calls
    started = tic;
    write(line, frame);
    answer = read(line, answer_bytes);
    times(k) = toc(started);
    if numel(answer) ~= answer_bytes || double(answer(1)) ~= expected
      fprintf('serialport read %s, not %d bytes starting with %d\n', mat2str(answer), ...
              answer_bytes, expected);
      return;
    end
  end
  clear line;
  fprintf('serialport %.1f\n', median(times) * 1e6);
  status = 0;
end
